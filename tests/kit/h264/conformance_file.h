#pragma once

// Files of the shared conformance set. The build names the set beside the
// checkout (HALYARD_CONFORMANCE_DIR); a worktree elsewhere falls back to the
// machine's shared copy. Header-only so the benchmarks can use it without
// the test kits.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace H264Kit {

// The readable path of relative ("yuv/<name>", "h264/<name>") in the set;
// empty when neither place holds it.
inline std::string conformancePath(const std::string &relative)
{
    const char *dir = getenv("HALYARD_CONFORMANCE_DIR");
    for (std::string base : {std::string(dir ? dir : ""), std::string("/work/shared/conformance")}) {
        if (base.empty())
            continue;
        std::string path = base + "/" + relative;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

// The whole file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::vector<uint8_t> data;
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

} // namespace H264Kit
