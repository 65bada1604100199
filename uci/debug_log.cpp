// The debug log: stream buffers tied under standard input and output that copy every character to a file.
#include "uci/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "uci/output.h"

namespace orvane::uci {

namespace {

std::ofstream log_file;
std::mutex log_mutex;
int last_logged = '\n';

// Copies one character to the log, starting each line with its direction mark.
int log_char(int c, const char* mark) {
    if (c == std::char_traits<char>::eof())
        return c;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (last_logged == '\n')
        log_file << mark;
    last_logged = c;
    log_file.put(char(c));
    return c;
}

// Stream buffer placed under a console stream: reads and writes go to the
// console buffer, and what passes is logged. Peeking does not log.
class Tie : public std::streambuf {
public:
    Tie(std::streambuf* console, const char* mark) : console(console), mark(mark) {}
    std::streambuf* console;

protected:
    int overflow(int c) override { return log_char(console->sputc(char(c)), mark); }
    int underflow() override { return console->sgetc(); }
    int uflow() override { return log_char(console->sbumpc(), mark); }
    int sync() override {
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            log_file.flush();
        }
        return console->pubsync();
    }

private:
    const char* mark;
};

Tie* in_tie = nullptr;
Tie* out_tie = nullptr;

}  // namespace

bool debug_log_active() { return log_file.is_open(); }

void start_debug_log(const std::string& file_name) {
    // Search threads may be writing: swap the buffers only between whole lines.
    std::lock_guard<std::mutex> output(OutputLock);
    if (!file_name.empty() && !log_file.is_open()) {
        log_file.open(file_name, std::ios::out | std::ios::trunc);
        if (!log_file.is_open()) {
            std::cerr << "Unable to open debug log file " << file_name << std::endl;
            std::exit(1);
        }
        last_logged = '\n';
        in_tie = new Tie(std::cin.rdbuf(), ">> ");
        out_tie = new Tie(std::cout.rdbuf(), "<< ");
        std::cin.rdbuf(in_tie);
        std::cout.rdbuf(out_tie);
    } else if (file_name.empty() && log_file.is_open()) {
        std::cout.flush();
        std::cout.rdbuf(out_tie->console);
        std::cin.rdbuf(in_tie->console);
        delete in_tie;
        delete out_tie;
        in_tie = out_tie = nullptr;
        std::lock_guard<std::mutex> lock(log_mutex);
        log_file.close();
    }
}

}  // namespace orvane::uci
