// Persisted learning in play: the mode and flags, the game's record list, and the hooks of the search, root driver and
// commands.
#include "learning/learning.h"

#include "board/bitboard.h"
#include "board/position.h"
#include "learning/settings.h"

namespace orvane::learning {

namespace {

bool read_only() { return UserSettings.read_only; }

}  // namespace

void on_learning_option() {
    // load_learning copies the chosen mode into learning_mode before it merges. Switching off
    // changes only the mode and leaves the store's contents in memory.
    if (UserSettings.mode != LearningMode::Off)
        load_learning();
    else
        learning_mode = LearningMode::Off;
}

void replay_game_learning() {
    const int n = int(GameRecordList.size());
    if (n < 2)
        return;
    // Going backwards, each record blends with a successor that is already blended, so the final
    // result reaches the first move. A score of 104 followed by 208 gives a = 50 and b = 100, then
    // 74.5 cut to 74, stored as 153.
    for (int i = n - 2; i >= 0; --i) {
        int a = GameRecordList[i].score * 100 / 208;
        int b = GameRecordList[i + 1].score * 100 / 208;
        GameRecordList[i].score = int(0.5 * a + 0.5 * 0.99 * b) * 208 / 100;
        learn_entry(GameRecordList[i]);
    }
    GameRecordList.clear();
}

void begin_search_learning(const board::Position& root) {
    learning_hit_seen = false;
    if (board::popcount(root.pieces() & ~root.type_pieces(Pawn)) <= 8)
        learning_probe_enabled = true;
}

void record_search_learning(const board::Position& root, int completed_depth, Value score, Move move) {
    if (completed_depth >= MinStoredDepth && !game_learning_saved && !read_only()) {
        ExperienceEntry e{root.key(), completed_depth, score, move, 100};
        if (learning_mode == LearningMode::Self) {
            // A move already in the store starts from its stored score, so blending builds on
            // earlier games.
            e.score = stored_score(e);
            GameRecordList.push_back(e);
        } else
            learn_entry(e);
        // In Self mode the journal gets the score before blending; a save merges the journal first
        // and then applies the blended unsaved records over it.
        append_new_records(&e, 1);
    }
    // Also runs when nothing was recorded, as after a shallow search.
    if (!learning_hit_seen)
        learning_probe_enabled = false;
}

void finish_game_learning() {
    if (learning_mode == LearningMode::Self)
        replay_game_learning();
    if (!read_only())
        save_learning();
    // Set whatever save_learning returned; until a new game it stops further recording and a
    // second save at quit.
    game_learning_saved = true;
}

void new_game_learning(bool save) {
    if (learning_mode == LearningMode::Off)
        return;
    learning_probe_enabled = true;
    game_learning_saved = false;
    if (learning_mode == LearningMode::Self)
        replay_game_learning();
    // Without a save, replayed records stay in the store and among the unsaved.
    if (save && !read_only())
        save_learning();
}

void quit_learning() {
    if (learning_mode == LearningMode::Off || read_only() || game_learning_saved)
        return;
    if (learning_mode == LearningMode::Self)
        replay_game_learning();
    save_learning();
}

}  // namespace orvane::learning
