// The debug log: stream buffers tied under standard input and output that copy every character to a file.
#include "uci/debug_log.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "platform/platform.h"
#include "uci/output.h"

namespace orvane::uci {

namespace {

// Never destroyed: the console streams may still flush through the ties while
// the program's static objects are destroyed.
std::ofstream& log_file = *new std::ofstream;
std::mutex log_mutex;

// Each direction collects its current line and writes it whole with its mark,
// so that input read while a search thread prints cannot split a line.
struct Direction {
    const char* mark;
    std::string pending;
};
Direction input_side{">> ", {}};
Direction output_side{"<< ", {}};

// Lines reach the file at once, so nothing is lost when the program ends.
void write_pending(Direction& d) {
    log_file << d.mark << d.pending;
    log_file.flush();
    d.pending.clear();
}

int log_char(int c, Direction& d) {
    if (c == std::char_traits<char>::eof())
        return c;
    std::lock_guard<std::mutex> lock(log_mutex);
    d.pending += char(c);
    if (c == '\n')
        write_pending(d);
    return c;
}

// Stream buffer placed under a console stream: reads and writes go to the
// console buffer, and what passes is logged. Peeking does not log.
class Tie : public std::streambuf {
  public:
    Tie(std::streambuf* console, Direction& side) : console(console), side(side) {}
    std::streambuf* console;

  protected:
    int overflow(int c) override { return log_char(console->sputc(char(c)), side); }
    int underflow() override { return console->sgetc(); }
    int uflow() override { return log_char(console->sbumpc(), side); }
    int sync() override {
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            log_file.flush();
        }
        return console->pubsync();
    }

  private:
    Direction& side;
};

Tie* in_tie = nullptr;
Tie* out_tie = nullptr;

}  // namespace

bool debug_log_active() { return log_file.is_open(); }

void start_debug_log(const std::string& file_name) {
    // Search threads may be writing: swap the buffers only between whole lines.
    std::lock_guard<std::mutex> output(OutputLock);
    if (!file_name.empty() && !log_file.is_open()) {
        // A folder, FIFO or device is refused: opening a FIFO waits for a reader.
        if (platform::path_kind(file_name) != platform::PathKind::Special)
            log_file.open(file_name, std::ios::out | std::ios::trunc);
        if (!log_file.is_open()) {
            // No log, and the engine goes on.
            log_file.clear();
            std::cerr << "Unable to open debug log file " << file_name << std::endl;
            print_locked("info string Unable to open debug log file " + printable_excerpt(file_name));
            return;
        }
        input_side.pending.clear();
        output_side.pending.clear();
        in_tie = new Tie(std::cin.rdbuf(), input_side);
        out_tie = new Tie(std::cout.rdbuf(), output_side);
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
        for (Direction* d : {&input_side, &output_side})
            if (!d->pending.empty())
                write_pending(*d);
        log_file.close();
    }
}

}  // namespace orvane::uci
