#pragma once

// The watcher threads of a running server and the probes they run. Two output followers read the
// server's standard output and error line by line into its captured output; at most one probe keeps
// trying its readiness rule (an HTTP reply on its port, or a command that succeeds); the exit watcher
// waits for the process to end. Between them they move the server from Starting to Ready, and to
// Exited, in its `Shared` record.
//
//     auto done = std::make_shared<OutputChannel>(2);
//     std::thread(follow_output, std::move(out), ready_text, shared, OutputSender(done)).detach();
//     ...
//     std::thread(watch_exit, std::move(child), shared, done, std::chrono::seconds(1)).detach();

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/environment.hpp"
#include "preview/servers/state.hpp"
#include "process/process.hpp"

namespace tolvane::preview::servers {

using Duration = std::chrono::steady_clock::duration;

inline constexpr std::chrono::milliseconds HTTP_CONNECT_LIMIT{100};
inline constexpr std::chrono::seconds HTTP_READ_LIMIT{2};  // for each read of a reply
inline constexpr std::size_t HTTP_DRAINED_BYTES = 1'048'576;
inline constexpr std::chrono::milliseconds HTTP_PAUSE{100};
inline constexpr std::chrono::seconds COMMAND_LIMIT{10};  // one run of a readiness command
inline constexpr std::chrono::milliseconds COMMAND_POLL{100};
inline constexpr std::chrono::milliseconds COMMAND_PAUSE{500};
inline constexpr std::size_t FOLLOW_BUFFER = 8'192;
inline constexpr std::size_t OUTPUT_CAP = 1'048'576;
inline constexpr std::size_t OUTPUT_CUT_WINDOW = 786'432;
inline constexpr std::chrono::seconds OUTPUT_SETTLE{1};  // for the followers once the process ended
inline constexpr std::size_t QUOTED_TAIL = 65'536;       // of the output, in a wait's error

// One HTTP/1.0 GET of `path` on 127.0.0.1:`port`: yes when the reply begins "HTTP/", whatever its
// status. The rest of the reply, up to 1 MiB, is read and thrown away.
bool answers_http(std::uint16_t port, std::string_view path, Duration read_limit = HTTP_READ_LIMIT);

// One run of a readiness command, directly (no shell, no sandbox), in `dir` with `env` on top of the
// inherited environment and every stream on the null device: yes when it exits with status 0 within
// `limit`. A command still running then is killed and counts as failed, as does one that can't start.
bool command_succeeds(const std::string& command, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const models::EnvList& env,
                      Duration limit = COMMAND_LIMIT);

// Starting becomes Ready and "server ready" is logged; in any other state nothing happens.
void set_ready(Shared& shared);

// Appends `line` and "\n". A text that was 1 MiB or longer before that line end loses everything up to
// and including the first "\n" of its last 768 KiB, so it stays within the cap and starts at a line.
// Returns how many lines it lost.
std::size_t append_output(std::string& output, std::string_view line);

// The output-finished channel: the exit watcher waits on it until every follower has let go.
class OutputChannel {
  public:
    explicit OutputChannel(int senders) : open_(senders) {}
    // Whether every sender was dropped within `limit`.
    bool wait_finished(Duration limit);
    void close_one();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int open_;
};

// One follower's hold on the channel, let go when the follower ends.
class OutputSender {
  public:
    explicit OutputSender(std::shared_ptr<OutputChannel> channel) : channel_(std::move(channel)) {}
    OutputSender(OutputSender&&) noexcept = default;
    OutputSender& operator=(OutputSender&&) = delete;
    OutputSender(const OutputSender&) = delete;
    OutputSender& operator=(const OutputSender&) = delete;
    ~OutputSender() {
        if (channel_) channel_->close_one();
    }

  private:
    std::shared_ptr<OutputChannel> channel_;
};

// A follower's step for one line as read (without its "\n"): a "\r" at its end removed, bytes that are not
// UTF-8 kept as U+FFFD, the server marked ready first when it holds `ready_text`, then kept and counted
// under the server's lock, with the secrets replaced in what a status shows.
void take_line(std::string_view raw, const std::optional<std::string>& ready_text, Shared& shared);

// The body of an output follower: reads `stream` line by line (the "\n" or "\r\n" at a line's end
// removed) until its end or a read error, marks the server ready first when a line holds
// `ready_text`, and appends each line under the server's lock. Bytes that are not UTF-8 are kept as
// U+FFFD rather than ending the capture.
void follow_output(process::Fd stream, std::optional<std::string> ready_text, std::shared_ptr<Shared> shared,
                   OutputSender sender);

// The body of the HTTP probe: tries `answers_http` every 100 ms while the server is Starting.
void probe_http(std::shared_ptr<Shared> shared, std::uint16_t port, std::string path, Duration read_limit);

// The body of the command probe: runs the readiness command, one run at a time, 500 ms apart, while the
// server is Starting.
void probe_command(std::shared_ptr<Shared> shared, std::string command, std::vector<std::string> args,
                   std::filesystem::path dir, models::EnvList env, Duration limit);

// The body of the exit watcher: keeps the server's standard input open, waits for the root process,
// gives the followers up to `settle` to finish, then sets Exited with how the process ended. The
// process is reaped only after that, so its process group id can't be reused by another program while
// the server still counts as running.
void watch_exit(process::Child child, std::shared_ptr<Shared> shared, std::shared_ptr<OutputChannel> done,
                Duration settle);

// A server's output as a wait's error quotes it: without trailing white space and, past 64 KiB, only its
// last 64 KiB (from a character boundary) behind the line "[… earlier output truncated …]".
std::string output_tail(std::string_view output);

}  // namespace tolvane::preview::servers
