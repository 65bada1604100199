// Live Book: asks an online position database over HTTP for a move before searching, and sends played moves back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/position.h"
#include "board/types.h"
#include "livebook/settings.h"

namespace orvane::livebook {

// A reply body longer than this is cut off and gives no move.
constexpr size_t MaxReplyBytes = 64 * 1024;

// Creates a fresh HTTP handle (the previous one is released) with the transfer
// time limit of UserSettings, and reloads the address, the retry budget and
// the depth limit from UserSettings. Called when the thread pool is resized.
void live_book_init();

// Reloads the retry budget and the depth limit from UserSettings (new game).
void reload_book_counters();

// The book move for the root position, or NoMove when the book is off, not
// allowed for this search (`open_ended`: an infinite or mate search; an
// exhausted retry budget or depth limit) or gives nothing usable. Any failure of the request (no server,
// time-out, HTTP error, oversized or malformed reply, illegal move) gives
// NoMove silently; the call never takes longer than the transfer time limit.
Move probe_live_book(const board::Position& root, bool open_ended);

// The move of a query reply body cut at its first zero byte: NoMove unless
// the body holds "move:" and its text from the sixth character on is a legal
// move of `root`. Sets `tagged` when the body holds "move:" (such a reply
// counts against the depth limit even when its move is not legal).
Move reply_move(const board::Position& root, std::string body, bool& tagged);

// After the root driver decided whether the book move is played: a hit
// restores the retry budget, a miss decreases it by one.
void note_book_hit();
void note_book_miss();

// Sends `move` for the root position to the database; the reply and any
// failure are ignored.
void contribute_live_book(const board::Position& root, Move move);

// Request addresses: `base` followed by the action and the FEN (and the move
// text), each value percent-encoded so that no text can end a parameter or add
// one. Empty when the text cannot be encoded.
std::string query_address(const std::string& base, bool diversity, const std::string& fen);
std::string store_address(const std::string& base, const std::string& fen, const std::string& move_text);

// Option handlers: the address, the transfer time limit in ms (0: none), the
// retry budget and the depth limit.
void set_book_url(const std::string& url);
void set_book_timeout(int64_t ms);
void set_retry_budget(int32_t budget);
void set_book_depth_limit(int32_t limit);

// Current counters.
int32_t retry_budget();
int32_t book_depth_limit();
int32_t book_replies();

}  // namespace orvane::livebook
