#pragma once

// A PulseAudio daemon of the test's own: runtime, state and socket in a
// fresh temporary folder, a null sink with a known name and description,
// the native protocol on a socket in that folder (anonymous access), no
// autospawn, no idle exit. PULSE_SERVER points this process at it while it
// runs. As root the daemon runs in the same per-user mode (it warns that it
// is meant for --system, which would need the shared system socket and the
// "pulse" account); the log holds what it said.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_endpoint/pulse/endpoint_pulse.h"

class PulseDaemon {
  public:
    static constexpr const char *kSinkName = "halyard_tone";
    static constexpr const char *kSinkDescription = "Halyard tone sink";

    ~PulseDaemon() { stop(); }

    // Starts the daemon and waits up to 15 s until a client can connect.
    bool start()
    {
        char pattern[] = "/tmp/halyard-pulse-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        m_dir = pattern;
        m_socket = m_dir + "/native";
        const std::string runtime = m_dir + "/runtime";
        const std::string state = m_dir + "/state";
        mkdir(runtime.c_str(), 0700);
        mkdir(state.c_str(), 0700);
        const std::string sink = std::string("module-null-sink sink_name=") + kSinkName +
                                 " rate=48000 channels=2 sink_properties='device.description=\"" +
                                 kSinkDescription + "\"'";
        const std::string native = "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket;
        std::vector<std::string> arguments = {"pulseaudio",       "-n",
                                              "--daemonize=no",   "--exit-idle-time=-1",
                                              "--use-pid-file=no", "--disallow-exit",
                                              "--log-target=stderr", "--load=" + sink,
                                              "--load=" + native};
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            setenv("HOME", m_dir.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
            setenv("PULSE_STATE_PATH", state.c_str(), 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            FILE *log = std::fopen((m_dir + "/daemon.log").c_str(), "w");
            if (log) {
                dup2(fileno(log), 1);
                dup2(fileno(log), 2);
            }
            std::vector<char *> argv;
            for (std::string &argument : arguments)
                argv.push_back(&argument[0]);
            argv.push_back(nullptr);
            execvp("pulseaudio", argv.data());
            _exit(127);
        }
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (access(m_socket.c_str(), F_OK) == 0) {
                PulseEndpointSystem probe;
                std::shared_ptr<AudioEndpointEnumerator> enumerator;
                if (probe.create_enumerator(&enumerator) == ENDPOINT_OK)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // An idle null sink renders up to two seconds ahead in one go, so its
    // monitor delivers in bursts that far apart and a stream that waits
    // half a second for data gives up. A low-latency stream of
    // silence keeps it rendering in short blocks, as a sound card would.
    // Needs pacat (pulseaudio-utils); false when it cannot start.
    bool keep_sink_running()
    {
        const std::string device = std::string("--device=") + kSinkName;
        m_feeder = fork();
        if (m_feeder < 0)
            return false;
        if (m_feeder == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                   "--latency-msec=20", device.c_str(), "/dev/zero", static_cast<char *>(nullptr));
            _exit(127);
        }
        // What the idle sink rendered ahead (at most its 2 s maximum
        // latency) plays out before it renders in the feeder's short
        // blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        int status = 0;
        return waitpid(m_feeder, &status, WNOHANG) == 0;
    }

    void stop()
    {
        if (m_feeder > 0) {
            kill(m_feeder, SIGTERM);
            int status = 0;
            waitpid(m_feeder, &status, 0);
            m_feeder = -1;
        }
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            unsetenv("PULSE_SERVER");
        }
        if (!m_dir.empty()) {
            std::system(("rm -rf '" + m_dir + "'").c_str());
            m_dir.clear();
        }
    }

    std::string log() const
    {
        std::ifstream file(m_dir + "/daemon.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    std::string m_dir;
    std::string m_socket;
    pid_t m_pid = -1;
    pid_t m_feeder = -1;
};
