// Live Book: asks an online position database over HTTP for a move before searching, and sends played moves back.
#include "livebook/live_book.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "board/move_text.h"
#include "board/position.h"

namespace orvane::livebook {

namespace {

// The reply of the request in flight: its body up to MaxReplyBytes and whether
// the server sent more than that.
struct ReplyBuffer {
    std::string body;
    bool overflow = false;
};

// Only the main search thread makes requests, but option handlers run on the
// command-loop thread: `state_mutex` guards the address and the counters,
// `transfer_mutex` the handle and the reply while a request runs.
std::mutex state_mutex;
std::mutex transfer_mutex;

CURL* handle = nullptr;
ReplyBuffer reply_buffer;

std::string book_base_url;  // set by live_book_init
std::atomic<int64_t> transfer_limit_ms{5000};
int32_t retry_budget_value = 3;
int32_t depth_limit_value = 100;
int32_t book_replies_value = 0;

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

// Percent-encoded `text`, so that no character of it can end or add a query
// parameter. Empty when the library cannot encode it (or `text` is empty).
std::string escaped(const std::string& text) {
    char* encoded = curl_easy_escape(handle, text.c_str(), 0);
    if (!encoded)
        return std::string();
    std::string result(encoded);
    curl_free(encoded);
    return result;
}

// Runs one GET of `url` into reply_buffer; true when the whole body arrived
// within the time limit with a success status. Needs transfer_mutex.
bool perform_request(const std::string& url) {
    reply_buffer.body.clear();
    reply_buffer.overflow = false;
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(transfer_limit_ms.load()));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    CURLcode result = curl_easy_perform(handle);
    return result == CURLE_OK && !reply_buffer.overflow;
}

}  // namespace

std::string query_address(const std::string& base, bool diversity, const std::string& fen) {
    std::string board = escaped(fen);
    if (board.empty())
        return std::string();
    return base + (diversity ? "?action=query" : "?action=querybest") + "&board=" + board;
}

std::string store_address(const std::string& base, const std::string& fen, const std::string& move_text) {
    std::string board = escaped(fen);
    std::string move = escaped(move_text);
    if (board.empty() || move.empty())
        return std::string();
    return base + "?action=store&board=" + board + "&move=move:" + move;
}

void live_book_init() {
    {
        std::lock_guard<std::mutex> transfer(transfer_mutex);
        curl_global_init(CURL_GLOBAL_ALL);
        if (handle)
            curl_easy_cleanup(handle);
        handle = curl_easy_init();
        if (handle) {
            transfer_limit_ms = UserSettings.timeout_ms;
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(transfer_limit_ms.load()));
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_reply);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply_buffer);
            // Time-outs must not use signals: other threads are running.
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            // An HTTP error status is a failed request, not an answer.
            curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        }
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

Move probe_live_book(const board::Position& root, bool open_ended) {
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
        if (!handle)
            return NoMove;
        url = query_address(url, UserSettings.diversity, root.to_fen());
        if (url.empty() || !perform_request(url))
            return NoMove;
        text = reply_buffer.body;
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
    std::lock_guard<std::mutex> transfer(transfer_mutex);
    if (!handle)
        return;
    url = store_address(url, root.to_fen(), board::format_move(move, root.is_chess960()));
    if (!url.empty())
        perform_request(url);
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
