// Live Book: asks an online position database over HTTP for a move before searching, and sends played moves back.
#include "livebook/live_book.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/move_text.h"
#include "board/position.h"
#include "platform/platform.h"

namespace orvane::livebook {

namespace {

// The reply of a request in flight: its body up to MaxReplyBytes and whether
// the server sent more than that.
struct ReplyBuffer {
    std::string body;
    bool overflow = false;
};

// One easy handle driven through a multi handle of its own, so that the wait
// for the server can be cut short at any moment instead of inside a blocking
// transfer.
struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    ReplyBuffer reply;

    bool open();
    void close();
};

// What ends a request before the server does: its deadline and the abort flag.
struct RequestEnd {
    int64_t deadline = 0;
    const std::atomic<bool>* abort = nullptr;

    bool reached() const { return (abort && abort->load(std::memory_order_relaxed)) || platform::now_ms() >= deadline; }
};

// Pause of the transfer loop between two looks at the abort flag.
constexpr int PollMs = 5;

// Only the main search thread makes queries, but option handlers run on the
// command-loop thread: `state_mutex` guards the address and the counters,
// `transfer_mutex` the query handle and its reply while a request runs.
std::mutex state_mutex;
std::mutex transfer_mutex;

Transfer query;

std::string book_base_url;  // set by live_book_init
std::atomic<int64_t> transfer_limit_ms{5000};
int32_t retry_budget_value = 3;
int32_t depth_limit_value = 100;
int32_t book_replies_value = 0;

// The contribution thread: one at a time, never destroyed (a program ending
// through exit must not find a thread object still joinable).
std::mutex contribution_mutex;
std::thread& contribution_thread = *new std::thread;
std::atomic<bool> contribution_busy{false};
std::atomic<bool> contribution_abort{false};

// Write sink: appends the bytes to the reply, refusing (which aborts the
// transfer with an error) once the body would exceed the cap.
size_t write_reply(char* data, size_t size, size_t count, void* target) {
    ReplyBuffer& reply = *static_cast<ReplyBuffer*>(target);
    size_t bytes = size * count;
    if (reply.overflow || bytes > MaxReplyBytes - reply.body.size()) {
        reply.overflow = true;
        return 0;
    }
    reply.body.append(data, bytes);
    return bytes;
}

// Progress callback: a non-zero answer makes the library abandon the transfer.
int check_request_end(void* end, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const RequestEnd*>(end)->reached() ? 1 : 0;
}

bool Transfer::open() {
    easy = curl_easy_init();
    multi = easy ? curl_multi_init() : nullptr;
    if (!multi) {
        close();
        return false;
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_reply);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_request_end);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Time-outs must not use signals: other threads are running.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An HTTP error status is a failed request, not an answer.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    return true;
}

void Transfer::close() {
    if (multi)
        curl_multi_cleanup(multi);
    if (easy)
        curl_easy_cleanup(easy);
    easy = nullptr;
    multi = nullptr;
}

// Percent-encoded `text`, so that no character of it can end or add a query
// parameter. Empty when the library cannot encode it (or `text` is empty).
std::string escaped(CURL* easy, const std::string& text) {
    char* encoded = curl_easy_escape(easy, text.c_str(), 0);
    if (!encoded)
        return std::string();
    std::string result(encoded);
    curl_free(encoded);
    return result;
}

// Runs one GET of `url` on `t`; true when the whole body arrived with the
// status 200 within `wait_ms` and before `abort` was set.
bool perform_request(Transfer& t, const std::string& url, int64_t wait_ms, const std::atomic<bool>* abort) {
    t.reply = ReplyBuffer{};
    RequestEnd end{platform::now_ms() + wait_ms, abort};
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, long(wait_ms));
    curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, long(wait_ms));
    curl_easy_setopt(t.easy, CURLOPT_XFERINFODATA, &end);
    if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK)
        return false;
    CURLcode result = CURLE_OPERATION_TIMEDOUT;
    int running = 1;
    while (!end.reached()) {
        if (curl_multi_perform(t.multi, &running) != CURLM_OK)
            break;
        if (!running) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(t.multi, &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            break;
        }
        curl_multi_wait(t.multi, nullptr, 0, PollMs, nullptr);
    }
    curl_multi_remove_handle(t.multi, t.easy);
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // Only a success is an answer: a redirect or any other status may carry
    // a body that looks like one.
    return result == CURLE_OK && status == 200 && !t.reply.overflow;
}

// The body of the contribution thread.
void send_contribution(const std::string& url, int64_t wait_ms) {
    Transfer t;
    if (t.open()) {
        perform_request(t, url, wait_ms, &contribution_abort);
        t.close();
    }
    contribution_busy = false;
}

}  // namespace

int64_t request_wait_ms(int64_t timeout_ms, int64_t budget_ms) {
    int64_t wait = timeout_ms > 0 ? timeout_ms : MinRequestWaitMs;
    if (budget_ms >= 0)
        wait = std::min(wait, budget_ms);
    return std::max(wait, MinRequestWaitMs);
}

std::string query_address(const std::string& base, bool diversity, const std::string& fen) {
    std::string board = escaped(query.easy, fen);
    if (board.empty())
        return std::string();
    return base + (diversity ? "?action=query" : "?action=querybest") + "&board=" + board;
}

std::string store_address(const std::string& base, const std::string& fen, const std::string& move_text) {
    std::string board = escaped(query.easy, fen);
    std::string move = escaped(query.easy, move_text);
    if (board.empty() || move.empty())
        return std::string();
    return base + "?action=store&board=" + board + "&move=move:" + move;
}

void live_book_init() {
    {
        std::lock_guard<std::mutex> transfer(transfer_mutex);
        curl_global_init(CURL_GLOBAL_ALL);
        query.close();
        query.open();
        transfer_limit_ms = UserSettings.timeout_ms;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    book_base_url = UserSettings.url;
    retry_budget_value = UserSettings.retry;
    depth_limit_value = UserSettings.depth;
}

void reload_book_counters() {
    std::lock_guard<std::mutex> lock(state_mutex);
    retry_budget_value = UserSettings.retry;
    depth_limit_value = UserSettings.depth;
}

Move probe_live_book(const board::Position& root, bool open_ended, int64_t budget_ms, const std::atomic<bool>* abort) {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (!UserSettings.enabled || retry_budget_value == 0 || open_ended)
            return NoMove;
        if (root.game_ply() == 0)
            book_replies_value = 0;
        if (book_replies_value >= depth_limit_value)
            return NoMove;
        url = book_base_url;
    }

    std::string text;
    {
        std::lock_guard<std::mutex> transfer(transfer_mutex);
        if (!query.easy)
            return NoMove;
        url = query_address(url, UserSettings.diversity, root.to_fen());
        if (url.empty() || !perform_request(query, url, request_wait_ms(transfer_limit_ms, budget_ms), abort))
            return NoMove;
        text = query.reply.body;
    }

    bool tagged = false;
    Move move = reply_move(root, text, tagged);
    if (tagged) {
        std::lock_guard<std::mutex> lock(state_mutex);
        book_replies_value += 1;
    }
    return move;
}

Move reply_move(const board::Position& root, std::string body, bool& tagged) {
    size_t zero = body.find('\0');
    if (zero != std::string::npos)
        body.resize(zero);
    tagged = body.find("move:") != std::string::npos;
    if (!tagged)
        return NoMove;
    return board::parse_move(root, body.substr(5));
}

void note_book_hit() {
    std::lock_guard<std::mutex> lock(state_mutex);
    retry_budget_value = UserSettings.retry;
}

void note_book_miss() {
    std::lock_guard<std::mutex> lock(state_mutex);
    retry_budget_value -= 1;
}

void contribute_live_book(const board::Position& root, Move move) {
    // A root without a legal move has nothing to contribute.
    if (move == NoMove)
        return;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        url = book_base_url;
    }
    {
        std::lock_guard<std::mutex> transfer(transfer_mutex);
        if (!query.easy)
            return;
        url = store_address(url, root.to_fen(), board::format_move(move, root.is_chess960()));
    }
    std::lock_guard<std::mutex> lock(contribution_mutex);
    if (url.empty() || contribution_busy)
        return;
    if (contribution_thread.joinable())
        contribution_thread.join();
    contribution_busy = true;
    contribution_thread = std::thread(send_contribution, url, request_wait_ms(transfer_limit_ms, -1));
}

bool contribution_running() { return contribution_busy; }

void close_live_book() {
    std::lock_guard<std::mutex> lock(contribution_mutex);
    contribution_abort = true;
    if (contribution_thread.joinable())
        contribution_thread.join();
    contribution_abort = false;
}

void set_book_url(const std::string& url) {
    std::lock_guard<std::mutex> lock(state_mutex);
    book_base_url = url;
}

void set_book_timeout(int64_t ms) { transfer_limit_ms = ms; }

void set_retry_budget(int32_t budget) {
    std::lock_guard<std::mutex> lock(state_mutex);
    retry_budget_value = budget;
}

void set_book_depth_limit(int32_t limit) {
    std::lock_guard<std::mutex> lock(state_mutex);
    depth_limit_value = limit;
}

int32_t retry_budget() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return retry_budget_value;
}

int32_t book_depth_limit() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return depth_limit_value;
}

int32_t book_replies() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return book_replies_value;
}

}  // namespace orvane::livebook
