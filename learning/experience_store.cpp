// The in-memory learning store: what earlier searches found for each position key, with its update rules.
#include "learning/experience_store.h"

namespace orvane::learning {

ExperienceStore Store;

namespace {

// Lets `c` compete for the best record `b` of its position.
void compete_for_best(const MoveExperience& c, MoveExperience& b, bool self_rules) {
    // Under Self rules the best move's own new record replaces it even when its score fell: with A
    // best at 50 and B at 30, relearning A at 10 leaves A best at 10. Otherwise a tie in both
    // depth and score goes to the newcomer.
    bool better = self_rules ? (c.score > b.score || c.move == b.move)
                             : (c.depth > b.depth || (c.depth == b.depth && c.score >= b.score));
    if (better)
        b = c;
}

}  // namespace

void add_entry(const ExperienceEntry& e) {
    const bool self_rules = learning_mode == LearningMode::Self;
    MoveExperience record{e.move, e.depth, e.score, e.performance};

    // Inserts an empty position only for an unseen key, so one lookup serves both cases.
    auto [it, created] = Store.positions.try_emplace(e.key);
    PositionExperience& position = it->second;
    if (created) {
        position.best = record;
        position.moves.push_back(record);
        return;
    }

    for (MoveExperience& r : position.moves) {
        if (r.move != e.move)
            continue;
        // Depth 12 score 20 yields to depth 12 score 21, but not to depth 11 score 90. An
        // identical record stops here too, so merging it again changes nothing.
        if (!self_rules && !(e.depth > r.depth || (e.depth == r.depth && e.score > r.score)))
            return;
        r.depth = e.depth;
        r.score = e.score;
        r.performance = e.performance;
        compete_for_best(r, position.best, self_rules);
        return;
    }

    position.moves.push_back(record);
    compete_for_best(record, position.best, self_rules);
}

void learn_entry(const ExperienceEntry& e) {
    add_entry(e);
    // Queued even when add_entry kept an older record instead, since a save applies the queue
    // again after merging the files.
    Store.unsaved.push_back(e);
}

const PositionExperience* find_position(Key key) {
    // Uses find rather than operator[], which would insert a position for each unknown key.
    auto it = Store.positions.find(key);
    return it == Store.positions.end() ? nullptr : &it->second;
}

int32_t stored_score(const ExperienceEntry& e) {
    if (const PositionExperience* position = find_position(e.key))
        for (const MoveExperience& r : position->moves)
            if (r.move == e.move)
                return r.score;
    return e.score;
}

size_t position_count() { return Store.positions.size(); }

size_t record_count() {
    size_t n = 0;
    for (const auto& entry : Store.positions)
        n += entry.second.moves.size();
    return n;
}

void clear_store() {
    Store.positions.clear();
    Store.unsaved.clear();
}

}  // namespace orvane::learning
