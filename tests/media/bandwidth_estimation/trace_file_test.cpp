// The downspeed trace through the media configuration file: switched on by
// the boolean key "downspeed_trace.txt", written under the trace prefix in
// the media data folder. Its own executable, since the configuration path
// is fixed at the first read in a process.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "media/bandwidth_estimation/downspeed_trace.h"
#include "media/bandwidth_estimation/media_downspeeding.h"
#include "media/media_common/media_environment/media_data_folder.h"

namespace {

std::string findTrace(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    std::string found;
    if (dir == nullptr)
        return found;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string suffix = "downspeed_trace.txt";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found = folder + "/" + name;
    }
    closedir(dir);
    return found;
}

TEST(DownspeedTraceFile, WrittenWhenTheKeyIsOn)
{
    char folderTemplate[] = "/tmp/bwe_trace_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    std::ofstream(folder + "/appconfig.txt") << "# media tuning\ndownspeed_trace.txt=true\n";
    wq_media_set_data_folder((folder + "/").c_str());
    wq_media_set_app_name("app");

    MediaDownspeeding ds;
    ds.initialize(1000000, 1420);
    downspeed_trace_close();

    const std::string path = findTrace(folder);
    ASSERT_FALSE(path.empty());
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_NE(text.str().find("downspeeding : Initialize with initial bitrate 1000000\n"), std::string::npos);
    unlink(path.c_str());
    unlink((folder + "/appconfig.txt").c_str());
    rmdir(folder.c_str());
}

} // namespace
