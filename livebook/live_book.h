// Live Book: asks an online position database over HTTP for a move before searching, and sends played moves back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/position.h"
#include "board/types.h"
#include "livebook/settings.h"

namespace orvane::livebook {

// A reply body longer than this is cut off and gives no move.
constexpr size_t MaxReplyBytes = 64 * 1024;

// The shortest wait for a reply, and what a time limit of 0 means: a request
// is never left without a limit.
constexpr int64_t MinRequestWaitMs = 1;

// A request's wait for `timeout_ms` ("Live Book Timeout") and the share of
// the move's time `budget_ms` (negative: the move sets no bound).
int64_t request_wait_ms(int64_t timeout_ms, int64_t budget_ms);

// Creates a fresh HTTP handle (the previous one is released) with the transfer
// time limit of UserSettings, and reloads the address, the retry budget and
// the depth limit from UserSettings. Called when the thread pool is resized.
void live_book_init();

// Reloads the retry budget and the depth limit from UserSettings (new game).
void reload_book_counters();

// The book move for the root position, or NoMove when the book is off, not
// allowed for this search (`open_ended`: an infinite or mate search; an
// exhausted retry budget or depth limit) or gives nothing usable. Any failure
// of the request (no server, time-out, a status other than 200, oversized or
// malformed reply, illegal move) gives NoMove silently. The request waits at
// most request_wait_ms(transfer time limit, `budget_ms`) and ends at once
// when `abort` is set (the search's stop flag: `stop` and `quit`).
Move probe_live_book(const board::Position& root, bool open_ended, int64_t budget_ms = -1,
                     const std::atomic<bool>* abort = nullptr);

// The move of a query reply body cut at its first zero byte: NoMove unless
// the body holds "move:" and its text from the sixth character on is a legal
// move of `root`. Sets `tagged` when the body holds "move:" (such a reply
// counts against the depth limit even when its move is not legal).
Move reply_move(const board::Position& root, std::string body, bool& tagged);

// After the root driver decided whether the book move is played: a hit
// restores the retry budget, a miss decreases it by one.
void note_book_hit();
void note_book_miss();

// Sends `move` for the root position to the database on a thread of its own,
// so that no search waits for it; dropped while the previous one still runs.
// The reply and any failure are ignored.
void contribute_live_book(const board::Position& root, Move move);

// Whether a contribution is still on its way.
bool contribution_running();

// Ends a contribution on its way at once and waits for its thread (quit).
void close_live_book();

// Request addresses: `base` followed by the action and the FEN (and the move
// text), each value percent-encoded so that no text can end a parameter or add
// one. Empty when the text cannot be encoded.
std::string query_address(const std::string& base, bool diversity, const std::string& fen);
std::string store_address(const std::string& base, const std::string& fen, const std::string& move_text);

// Option handlers: the address, the transfer time limit in ms (0: the
// shortest wait), the retry budget and the depth limit.
void set_book_url(const std::string& url);
void set_book_timeout(int64_t ms);
void set_retry_budget(int32_t budget);
void set_book_depth_limit(int32_t limit);

// Current counters.
int32_t retry_budget();
int32_t book_depth_limit();
int32_t book_replies();

}  // namespace orvane::livebook
