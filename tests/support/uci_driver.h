// Test driver that runs the engine program as a child process and talks UCI to it through pipes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// Starts the engine (ORVANE_BINARY unless another program is given) with
// `args` after the program name, optionally in `working_dir`. Standard input,
// output and error are pipes. The destructor kills a child still running.
class UciDriver {
  public:
    explicit UciDriver(const std::vector<std::string>& args = {}, const std::string& working_dir = "",
                       const std::string& binary = "");
    ~UciDriver();
    UciDriver(const UciDriver&) = delete;
    UciDriver& operator=(const UciDriver&) = delete;

    bool started() const { return pid > 0; }

    // Writes `line` and a newline (send) or the bytes as they are (send_raw).
    // Returns false when the engine no longer reads.
    bool send(const std::string& line);
    bool send_raw(const std::string& bytes);

    // Next line of standard output without its newline; nullopt on time-out
    // or when the output ended with nothing left.
    std::optional<std::string> read_line(int timeout_ms = 5000);

    // Reads output lines until one starts with `prefix` (or satisfies `match`)
    // and returns every line read, the matching one last. `found` tells
    // whether the match came before the time-out or the end of output.
    std::vector<std::string> read_until(const std::string& prefix, int timeout_ms = 5000, bool* found = nullptr);
    std::vector<std::string> read_until(const std::function<bool(const std::string&)>& match, int timeout_ms = 5000,
                                        bool* found = nullptr);

    // Every remaining output line until the engine closes its output.
    std::vector<std::string> read_all(int timeout_ms = 10000);

    // Next line of standard error, as read_line.
    std::optional<std::string> read_error_line(int timeout_ms = 5000);
    // Everything read from standard error so far that no read_error_line took.
    std::string error_text() const { return err_buffer; }

    // Closes the engine's standard input (end of input).
    void close_stdin();
    // Closes the reading end of its standard output: its writes then fail.
    void close_stdout();

    // The engine's process id.
    int process_id() const { return pid; }

    // Waits for the engine to exit, draining its output meanwhile. Returns the
    // exit status (128 + signal number when killed by a signal) or -1 on time-out.
    int wait_exit(int timeout_ms = 10000);

    // Kills the engine at once.
    void kill_now();

  private:
    // Waits up to `timeout_ms` for output on either pipe and appends it to the
    // buffers. Returns false when nothing arrived.
    bool pump(int timeout_ms);
    std::optional<std::string> take_line(std::string& buffer, bool closed);

    int pid = -1;
    int in_fd = -1, out_fd = -1, err_fd = -1;
    bool out_closed = false, err_closed = false;
    int exit_status = -1;
    std::string out_buffer, err_buffer;
};

// The token after `key` in a line of words (an info line's "nodes", say), or "" when absent.
std::string field(const std::string& line, const std::string& key);

}  // namespace orvane::test
