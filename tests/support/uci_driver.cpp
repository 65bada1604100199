// Test driver that runs the engine program as a child process and talks UCI to it through pipes.
#include "support/uci_driver.h"

#include "support/wall_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

namespace orvane::test {

// Starts a program as a child with its three standard streams on pipes, and exchanges text lines
// with it. Sending, reading and waiting for exit all rely on pump, which moves the child's output
// into one buffer per stream; the readers then cut lines from those buffers. A closed flag per
// stream lets a reader tell "nothing yet" from "nothing more". A pid above zero means a child not
// yet reaped, and reaping it sets the pid to -1, so kill_now and wait_exit can be called in either
// order.
UciDriver::UciDriver(const std::vector<std::string>& args, const std::string& working_dir, const std::string& binary) {
    // A write to an engine that has exited must fail, not kill the test.
    signal(SIGPIPE, SIG_IGN);

    std::string program = binary.empty() ? std::string(ORVANE_BINARY) : binary;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // execv needs the closing null. The pointers refer to the strings in `words`, which must not
    // change from here on.
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies on 0, 1 and
    // 2 stay open. Otherwise the child would hold the write end of its own input and never see it
    // end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]), close(in_pipe[1]);
        return;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]), close(in_pipe[1]), close(out_pipe[0]), close(out_pipe[1]);
        return;
    }
    const char* dir = working_dir.empty() ? nullptr : working_dir.c_str();
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (dir && chdir(dir) != 0)
            _exit(126);
        // execv returns only on failure, which wait_exit then reports as 127, or 126 when the
        // folder could not be entered.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held these write ends, reading the child's output would never reach end of
    // stream.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        close(in_pipe[1]), close(out_pipe[0]), close(err_pipe[0]);
        return;
    }
    pid = child;
    in_fd = in_pipe[1];
    // A pipe reported writable may have less room than the chunk; without O_NONBLOCK the write
    // could block while the child's output goes unread.
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
}

UciDriver::~UciDriver() {
    kill_now();
    if (in_fd >= 0)
        close(in_fd);
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
}

bool UciDriver::send(const std::string& line) { return send_raw(line + "\n"); }

bool UciDriver::send_raw(const std::string& bytes) {
    if (in_fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // Keep reading the engine's output while its input is full, so that
        // neither side can block the other.
        pollfd fd = {in_fd, POLLOUT, 0};
        if (poll(&fd, 1, 0) <= 0) {
            pump(5);
            continue;
        }
        if (fd.revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
        size_t chunk = bytes.size() - done < 4096 ? bytes.size() - done : 4096;
        ssize_t n = write(in_fd, bytes.data() + done, chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Does at most one read per open stream. True means that bytes arrived or a stream ended, not that
// a whole line is ready.
bool UciDriver::pump(int timeout_ms) {
    pollfd fds[2];
    int count = 0;
    if (!out_closed && out_fd >= 0)
        fds[count++] = {out_fd, POLLIN, 0};
    if (!err_closed && err_fd >= 0)
        fds[count++] = {err_fd, POLLIN, 0};
    if (count == 0)
        return false;
    // poll takes a negative timeout as endless, so it becomes zero here.
    int ready = poll(fds, nfds_t(count), timeout_ms < 0 ? 0 : timeout_ms);
    if (ready <= 0)
        return false;
    bool got = false;
    for (int i = 0; i < count; ++i) {
        // A hang-up is read too, since bytes may remain in the pipe; only a read of zero or a real
        // error marks the stream closed.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char chunk[65536];
        ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        bool is_out = fds[i].fd == out_fd;
        if (n > 0) {
            (is_out ? out_buffer : err_buffer).append(chunk, size_t(n));
            got = true;
        } else if (n == 0 || errno != EINTR) {
            (is_out ? out_closed : err_closed) = true;
            got = true;
        }
    }
    return got;
}

// With "ab\ncd" buffered this returns "ab" and keeps "cd", which comes out only after its newline
// arrives or the stream closes.
std::optional<std::string> UciDriver::take_line(std::string& buffer, bool closed) {
    size_t nl = buffer.find('\n');
    if (nl == std::string::npos) {
        if (!closed || buffer.empty())
            return std::nullopt;
        nl = buffer.size();
    }
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1 > buffer.size() ? buffer.size() : nl + 1);
    return line;
}

// The buffer is checked before the clock, so a line already buffered is returned even with a
// timeout of zero.
std::optional<std::string> UciDriver::read_line(int timeout_ms) {
    int64_t deadline = wall_ms() + timeout_ms;
    while (true) {
        if (auto line = take_line(out_buffer, out_closed))
            return line;
        if (out_closed)
            return std::nullopt;
        int64_t left = deadline - wall_ms();
        if (left <= 0)
            return std::nullopt;
        pump(int(left));
    }
}

// Standard output that arrives during this wait stays in out_buffer for read_line.
std::optional<std::string> UciDriver::read_error_line(int timeout_ms) {
    int64_t deadline = wall_ms() + timeout_ms;
    while (true) {
        if (auto line = take_line(err_buffer, err_closed))
            return line;
        if (err_closed)
            return std::nullopt;
        int64_t left = deadline - wall_ms();
        if (left <= 0)
            return std::nullopt;
        pump(int(left));
    }
}

// One deadline covers all the lines together. The matching line is the last one returned; without
// a match, the lines read so far are returned and are gone from the buffer.
std::vector<std::string> UciDriver::read_until(const std::function<bool(const std::string&)>& match, int timeout_ms,
                                               bool* found) {
    std::vector<std::string> lines;
    int64_t deadline = wall_ms() + timeout_ms;
    if (found)
        *found = false;
    while (true) {
        int64_t left = deadline - wall_ms();
        auto line = read_line(int(left < 0 ? 0 : left));
        if (!line)
            return lines;
        lines.push_back(*line);
        if (match(*line)) {
            if (found)
                *found = true;
            return lines;
        }
    }
}

std::vector<std::string> UciDriver::read_until(const std::string& prefix, int timeout_ms, bool* found) {
    return read_until([&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; }, timeout_ms,
                      found);
}

std::vector<std::string> UciDriver::read_all(int timeout_ms) {
    return read_until([](const std::string&) { return false; }, timeout_ms);
}

void UciDriver::close_stdin() {
    if (in_fd >= 0)
        close(in_fd);
    in_fd = -1;
}

// Lines already buffered can still be read, and pump no longer watches this stream.
void UciDriver::close_stdout() {
    if (out_fd >= 0)
        close(out_fd);
    out_fd = -1;
    out_closed = true;
}

// Returns -1 on timeout and leaves the child running; once it is reaped, later calls return the
// stored status. Waiting in slices of at most 20 ms lets waitpid be asked again soon.
int UciDriver::wait_exit(int timeout_ms) {
    if (pid <= 0)
        return exit_status;
    int64_t deadline = wall_ms() + timeout_ms;
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            pid = -1;
            // Death by a signal is given as 128 plus its number, so signal 9 yields 137.
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_status;
        }
        int64_t left = deadline - wall_ms();
        if (left <= 0)
            return -1;
        // Drain the pipes so that an engine writing a lot cannot block.
        if (!pump(int(left < 20 ? left : 20)) && out_closed && err_closed)
            usleep(2000);
    }
}

void UciDriver::kill_now() {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    exit_status = 128 + SIGKILL;
    pid = -1;
}

// Matches whole words: in "info depth 12 nodes 500" the key "depth" gives "12". A key that is
// absent or is the last word gives an empty string.
std::string field(const std::string& line, const std::string& key) {
    std::istringstream is(line);
    std::string token;
    while (is >> token)
        if (token == key && is >> token)
            return token;
    return "";
}

}  // namespace orvane::test
