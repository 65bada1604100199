// Tests of persisted learning: store update rules, game replay, experience files, merging, read-only use and crash
// safety.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "learning/learning.h"
#include "platform/platform.h"
#include "support/engine_options.h"
#include "support/experience_files.h"
#include "support/uci_driver.h"
#include "uci/options.h"

using namespace orvane;
using namespace orvane::learning;
namespace fs = std::filesystem;

namespace {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Each test runs with the program's folder set to a fresh temporary folder.
class Learning : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane_learning_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        platform::init_paths((dir + "/orvane").c_str());
        clear_store();
        GameRecordList.clear();
        learning_mode = LearningMode::Standard;
        learning_probe_enabled = true;
        learning_hit_seen = false;
        game_learning_saved = false;
    }
    void TearDown() override {
        clear_store();
        GameRecordList.clear();
        learning_mode = LearningMode::Off;
        platform::init_paths("");
        fs::remove_all(dir);
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    test::DefaultOptions defaults;

    void write_file(const std::string& name, const std::vector<ExperienceEntry>& entries,
                    const std::string& tail = "") const {
        std::ofstream out(file(name), std::ios::binary);
        for (const ExperienceEntry& e : entries) {
            unsigned char bytes[EntryBytes];
            encode_entry(e, bytes);
            out.write(reinterpret_cast<const char*>(bytes), EntryBytes);
        }
        out << tail;
    }

    std::vector<ExperienceEntry> read_file(const std::string& name) const {
        return test::read_experience_file(file(name));
    }

    // The record of `move` under `key`, or null.
    static const MoveExperience* record(Key key, int move) {
        const PositionExperience* p = find_position(key);
        if (!p)
            return nullptr;
        for (const MoveExperience& r : p->moves)
            if (r.move == move)
                return &r;
        return nullptr;
    }

    std::string dir;
};

ExperienceEntry entry(Key key, int move, int depth, int score) { return ExperienceEntry{key, depth, score, move, 100}; }

TEST_F(Learning, StandardKeepsTheDeepestResultOfEachMove) {
    const Key k = 0x1234;
    add_entry(entry(k, 7, 10, 30));
    add_entry(entry(k, 7, 8, 90));  // shallower: ignored
    EXPECT_EQ(record(k, 7)->depth, 10);
    EXPECT_EQ(record(k, 7)->score, 30);
    add_entry(entry(k, 7, 10, 20));  // same depth, lower score: ignored
    EXPECT_EQ(record(k, 7)->score, 30);
    add_entry(entry(k, 7, 10, 40));  // same depth, higher score: taken
    EXPECT_EQ(record(k, 7)->score, 40);
    EXPECT_EQ(find_position(k)->best.score, 40);
    EXPECT_EQ(find_position(k)->moves.size(), 1u);

    // Best: deeper wins; at equal depth an equal or higher score wins.
    const Key j = 0x5678;
    add_entry(entry(j, 1, 12, 10));
    add_entry(entry(j, 2, 12, 10));
    EXPECT_EQ(find_position(j)->best.move, 2);
    add_entry(entry(j, 3, 11, 500));
    EXPECT_EQ(find_position(j)->best.move, 2);
    add_entry(entry(j, 3, 13, -5));
    EXPECT_EQ(find_position(j)->best.move, 3);
    EXPECT_EQ(find_position(j)->best.depth, 13);
    // Moves keep the order in which they were first seen.
    ASSERT_EQ(find_position(j)->moves.size(), 3u);
    EXPECT_EQ(find_position(j)->moves[0].move, 1);
    EXPECT_EQ(find_position(j)->moves[2].move, 3);
    EXPECT_EQ(find_position(0x9999), nullptr);
}

TEST_F(Learning, SelfReplacesAlwaysAndRanksByScore) {
    learning_mode = LearningMode::Self;
    const Key k = 42;
    add_entry(entry(k, 1, 10, 50));
    add_entry(entry(k, 2, 20, 50));  // equal score: not best, whatever the depth
    EXPECT_EQ(find_position(k)->best.move, 1);
    add_entry(entry(k, 3, 1, 51));
    EXPECT_EQ(find_position(k)->best.move, 3);
    // An existing record is always replaced, even by a shallower worse result,
    // and the best record follows its own move.
    add_entry(entry(k, 3, 0, -100));
    EXPECT_EQ(record(k, 3)->depth, 0);
    EXPECT_EQ(record(k, 3)->score, -100);
    EXPECT_EQ(find_position(k)->best.move, 3);
    EXPECT_EQ(find_position(k)->best.score, -100);

    EXPECT_EQ(stored_score(entry(k, 2, 0, 999)), 50);
    EXPECT_EQ(stored_score(entry(k, 9, 0, 999)), 999);
    EXPECT_EQ(stored_score(entry(7, 2, 0, 999)), 999);
}

TEST_F(Learning, ReplayBlendsScoresFromTheEndOfTheGame) {
    learning_mode = LearningMode::Self;
    GameRecordList = {entry(1, 5, 10, 208)};
    replay_game_learning();  // a single record waits for the next one
    EXPECT_EQ(GameRecordList.size(), 1u);
    EXPECT_EQ(position_count(), 0u);

    GameRecordList.push_back(entry(2, 6, 10, 416));
    replay_game_learning();
    EXPECT_TRUE(GameRecordList.empty());
    ASSERT_NE(record(1, 5), nullptr);
    EXPECT_EQ(record(1, 5)->score, 309);   // trunc(50 + 99) * 208 / 100
    EXPECT_EQ(find_position(2), nullptr);  // the final position is not added

    // Three records: each step uses the value already updated after it;
    // negative values truncate toward zero.
    GameRecordList = {entry(10, 1, 9, -100), entry(11, 1, 9, 300), entry(12, 1, 9, -500)};
    replay_game_learning();
    // i = 1: a = 144, b = -240 -> trunc(72 - 118.8) = -46 -> -95
    // i = 0: a = -48, b = -45 -> trunc(-24 - 22.275) = -46 -> -95
    EXPECT_EQ(record(11, 1)->score, -95);
    EXPECT_EQ(record(10, 1)->score, -95);
}

TEST_F(Learning, SaveAndLoadRoundTrip) {
    const Move promotion = make_special(PromotionMove, 54, 63, Queen);
    add_entry(entry(0xFFFFFFFFFFFFFFFFull, promotion, 30, -31999));
    add_entry(entry(5, 1, 7, 12));
    add_entry(entry(5, 2, 9, -12));
    add_entry(entry(0, 3, 9, 1));  // never written: records fail the checks
    add_entry(entry(6, 3, 4, 1));
    ASSERT_TRUE(save_learning());
    EXPECT_TRUE(fs::exists(file("experience.bin")));
    EXPECT_FALSE(fs::exists(file("experience.bin.tmp")));
    EXPECT_EQ(fs::file_size(file("experience.bin")), 3 * EntryBytes);

    // The byte layout: key, depth, score, move, performance, little-endian.
    clear_store();
    fs::remove(file("experience.bin"));
    add_entry(entry(0x0102030405060708ull, 0x0A1A, 0x11, -2));  // a6c4
    ASSERT_TRUE(save_learning());
    std::ifstream in(file("experience.bin"), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<unsigned char> expected = {8,    7,    6,    5,    4,    3,    2, 1, 0x11, 0, 0, 0,
                                                 0xFE, 0xFF, 0xFF, 0xFF, 0x1A, 0x0A, 0, 0, 100,  0, 0, 0};
    EXPECT_EQ(bytes, expected);

    write_file("experience.bin",
               {entry(0xFFFFFFFFFFFFFFFFull, promotion, 30, -31999), entry(5, 1, 7, 12), entry(5, 2, 9, -12)});
    clear_store();
    ASSERT_TRUE(load_experience_file("experience.bin", false));
    EXPECT_EQ(record_count(), 3u);
    EXPECT_EQ(record(0xFFFFFFFFFFFFFFFFull, promotion)->score, -31999);
    EXPECT_EQ(find_position(5)->best.move, 2);  // the best record is rebuilt
    EXPECT_FALSE(load_experience_file("missing.bin", false));

    // An empty store writes nothing.
    clear_store();
    fs::remove(file("experience.bin"));
    EXPECT_TRUE(save_learning());
    EXPECT_FALSE(fs::exists(file("experience.bin")));
}

// Every legal move of these positions (castling both ways in standard chess
// and in Chess960, en passant, every promotion) passes the move check, and
// the words that cannot be moves do not.
TEST_F(Learning, EveryLegalMoveIsStorable) {
    const std::vector<std::pair<std::string, bool>> fens = {
        {StartFen, false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
        {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
        {"8/8/8/8/k2Pp2Q/8/8/3K4 b - d3 0 1", false},
        {"1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9", true},
        {"rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1", true},
    };
    int moves = 0;
    for (const auto& [fen, chess960] : fens) {
        board::PositionState st;
        board::Position pos;
        pos.set_from_fen(fen, chess960, &st, nullptr);
        for (const ScoredMove& m : board::LegalMoveList(pos)) {
            EXPECT_TRUE(is_storable_move(m.move)) << fen << " " << m.move;
            ++moves;
        }
    }
    EXPECT_GT(moves, 150);
    for (int word : {0, NullMove, 65536, -1, make_move(12, 12), make_move(SqB1, 36),
                     make_special(PromotionMove, 52, 60) - (1 << 14) + (3 << 12), make_special(PromotionMove, 36, 44),
                     make_special(EnPassantMove, 12, 28), make_special(CastlingMove, SqE1, 12)})
        EXPECT_FALSE(is_storable_move(word)) << word;
}

// Damaged files keep every valid record: each is loaded, and a save after
// the load writes it again with the new record and nothing that fails the
// checks. The count of skipped records is printed once.
TEST_F(Learning, DamagedFilesKeepEveryValidRecord) {
    auto good = [](int i) { return entry(Key(i) * 0x9E3779B97F4A7C15ull, 1 + i % 7, 5 + i % 200, i % 900 - 450); };
    auto goods = [&](int from, int to) {
        std::vector<ExperienceEntry> list;
        for (int i = from; i < to; ++i)
            list.push_back(good(i));
        return list;
    };
    auto join = [](std::vector<ExperienceEntry> a, const std::vector<ExperienceEntry>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<ExperienceEntry> bad = {
        ExperienceEntry{},                     // all zeros
        entry(77, 0, 9, 5),                    // no move
        entry(77, NullMove, 9, 5),             // the null move
        entry(77, make_move(SqB1, 36), 9, 5),  // not a queen or knight step
        entry(77, 0x10041, 9, 5),              // more than 16 bits
        entry(77, 1, 4, 5),                    // too shallow to be recorded
        entry(77, 1, MaxPly, 5),               // deeper than any search
        entry(77, 1, -20, 5),
        entry(77, 1, 9, InfiniteValue),  // beyond a mate
        entry(77, 1, 9, -MateValue - 1),
        entry(77, 1, 9, NoValue),
    };
    std::string random_bytes(1000 * EntryBytes, '\0');
    uint64_t s = 88172645463325252ull;
    for (char& c : random_bytes) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        c = char(s);
    }
    std::vector<ExperienceEntry> bad_and_good;
    for (size_t i = 0; i < bad.size(); ++i)
        bad_and_good = join(join(bad_and_good, {good(int(500 + i))}), {bad[i]});
    bad_and_good.push_back(good(600));

    struct Case {
        const char* name;
        const char* file;  // the damaged file
        std::vector<ExperienceEntry> records;
        std::string tail;
        size_t valid;  // valid records written
        size_t skipped;
    };
    const std::vector<Case> cases = {
        {"zero record in the middle", "experience.bin", join(join(goods(1, 101), {ExperienceEntry{}}), goods(101, 201)),
         "", 200, 1},
        {"truncated last record", "experience.bin", goods(1, 50), std::string(10, '\x7f'), 49, 1},
        {"journal cut by a kill", "experience_new.bin", goods(1, 20), std::string(23, '\x01'), 19, 1},
        {"valid records around bad ones", "experience.bin", bad_and_good, "", bad.size() + 1, bad.size()},
        {"random bytes", "experience.bin", {}, random_bytes, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_store();
        uci::set_option("Persisted learning", "Off");
        for (const char* name : {"experience.bin", "experience_new.bin"})
            fs::remove(file(name));
        write_file(c.file, c.records, c.tail);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(uci::set_option("Persisted learning", "Standard"));
        const std::string output = testing::internal::GetCapturedStdout();

        std::vector<ExperienceEntry> expected;
        for (const ExperienceEntry& e : c.records)
            if (e.key != 77 && e.key != 0)
                expected.push_back(e);
        ASSERT_EQ(expected.size(), c.valid);
        size_t skipped = c.skipped;
        if (!c.tail.empty() && c.records.empty()) {
            // Random bytes: almost every record fails the checks.
            for (size_t at = 0; at < c.tail.size(); at += EntryBytes) {
                ExperienceEntry e = decode_entry(reinterpret_cast<const unsigned char*>(&c.tail[at]));
                if (is_valid_entry(e))
                    expected.push_back(e);
            }
            skipped = 1000 - expected.size();
            EXPECT_GE(skipped, 995u);
        }
        EXPECT_EQ(output, "info string Learning: skipped " + std::to_string(skipped) + " invalid records\n");
        EXPECT_EQ(record_count(), expected.size());

        learn_entry(entry(1, 1, 9, 9));
        ASSERT_TRUE(save_learning());
        expected.push_back(entry(1, 1, 9, 9));
        std::vector<ExperienceEntry> saved = read_file("experience.bin");
        EXPECT_EQ(saved.size(), expected.size());
        for (const ExperienceEntry& e : expected) {
            bool found = false;
            for (const ExperienceEntry& f : saved)
                found = found || (f.key == e.key && f.move == e.move && f.depth == e.depth && f.score == e.score);
            EXPECT_TRUE(found) << e.key;
        }
        EXPECT_FALSE(fs::exists(file("experience_new.bin")));
    }
    // An undamaged file prints nothing.
    clear_store();
    testing::internal::CaptureStdout();
    uci::set_option("Persisted learning", "Standard");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(record_count(), 0u);
}

TEST_F(Learning, LoadMergesAndDeletesTheMergeFiles) {
    write_file("experience.bin", {entry(1, 1, 5, 10), entry(2, 1, 5, 10)});
    write_file("experience_new.bin", {entry(1, 1, 9, 20), entry(3, 1, 5, 10)});
    write_file("experience0.bin", {entry(4, 1, 5, 10)});
    write_file("experience1.bin", {entry(5, 1, 5, 10)});
    // After a gap too: a merge that deleted 0 and 1 while another engine
    // wrote 2 leaves such a gap, and the file after it must not be stranded.
    write_file("experience3.bin", {entry(6, 1, 5, 10)});
    ASSERT_TRUE(uci::set_option("Persisted learning", "standard"));
    EXPECT_EQ(learning_mode, LearningMode::Standard);

    EXPECT_FALSE(fs::exists(file("experience_new.bin")));
    EXPECT_FALSE(fs::exists(file("experience0.bin")));
    EXPECT_FALSE(fs::exists(file("experience1.bin")));
    EXPECT_FALSE(fs::exists(file("experience3.bin")));
    std::vector<ExperienceEntry> merged = read_file("experience.bin");
    EXPECT_EQ(merged.size(), 6u);
    EXPECT_EQ(record_count(), 6u);
    EXPECT_EQ(record(1, 1)->depth, 9);
    EXPECT_NE(find_position(6), nullptr);

    // Loading again merges into what is held; "Off" only changes the mode.
    ASSERT_TRUE(uci::set_option("Persisted learning", "Off"));
    EXPECT_EQ(learning_mode, LearningMode::Off);
    EXPECT_EQ(record_count(), 6u);
    ASSERT_TRUE(uci::set_option("Persisted learning", "Self"));
    EXPECT_EQ(learning_mode, LearningMode::Self);
    EXPECT_EQ(record_count(), 6u);
}

TEST_F(Learning, ReadOnlyNeverWrites) {
    write_file("experience.bin", {entry(1, 1, 5, 10)});
    write_file("experience_new.bin", {entry(2, 1, 5, 10)});
    const auto stamp = fs::last_write_time(file("experience.bin"));
    ASSERT_TRUE(uci::set_option("Read only learning", "true"));
    ASSERT_TRUE(uci::set_option("Persisted learning", "Self"));
    EXPECT_EQ(record_count(), 2u);  // both files are read
    EXPECT_TRUE(fs::exists(file("experience_new.bin")));

    add_entry(entry(3, 1, 5, 10));
    GameRecordList = {entry(7, 1, 6, 10), entry(8, 1, 6, 20)};
    new_game_learning(true);
    finish_game_learning();
    EXPECT_TRUE(game_learning_saved);  // set even though nothing is written
    game_learning_saved = false;
    quit_learning();
    EXPECT_EQ(read_file("experience.bin").size(), 1u);
    EXPECT_EQ(read_file("experience_new.bin").size(), 1u);
    EXPECT_EQ(fs::last_write_time(file("experience.bin")), stamp);
    EXPECT_FALSE(fs::exists(file("experience.lock")));
}

// A save merges the files as they are on disk at that moment: records that
// another engine saved or journaled since are kept, under the rules of the
// mode; this engine's own results since its last save come last.
TEST_F(Learning, SaveMergesWhatIsOnDiskNow) {
    for (LearningMode mode : {LearningMode::Standard, LearningMode::Self}) {
        SCOPED_TRACE(mode == LearningMode::Self ? "Self" : "Standard");
        clear_store();
        fs::remove(file("experience.bin"));
        learning_mode = mode;
        write_file("experience.bin", {entry(1, 1, 8, 10)});
        load_learning();
        learning_mode = mode;
        learn_entry(entry(1, 1, 6, 20));  // this engine: shallower, newer
        learn_entry(entry(2, 1, 9, 30));
        // Meanwhile another engine saves and journals.
        write_file("experience.bin", {entry(1, 1, 8, 10), entry(3, 1, 9, 40), entry(4, 2, 9, 50)});
        write_file("experience_new.bin", {entry(4, 2, 10, 60), entry(5, 1, 9, 70)});
        ASSERT_TRUE(save_learning());
        EXPECT_FALSE(fs::exists(file("experience_new.bin")));
        clear_store();
        ASSERT_TRUE(load_experience_file("experience.bin", false));
        EXPECT_EQ(record_count(), 5u);
        EXPECT_EQ(record(1, 1)->depth, mode == LearningMode::Self ? 6 : 8);
        EXPECT_EQ(record(2, 1)->score, 30);
        EXPECT_EQ(record(3, 1)->score, 40);
        EXPECT_EQ(record(4, 2)->depth, 10);
        EXPECT_EQ(record(5, 1)->score, 70);
    }
}

// While another engine holds the folder's lock, a save waits a bounded time
// and then writes the store to the first free numbered file; the next load
// merges those files into "experience.bin" and deletes them.
TEST_F(Learning, SaveWithTheLockTakenGoesToANumberedFile) {
    write_file("experience.bin", {entry(1, 1, 5, 10)});
    platform::FileLock other;
    ASSERT_TRUE(platform::lock_file(file("experience.lock"), 0, other));
    add_entry(entry(2, 1, 5, 10));
    const int64_t start = platform::now_ms();
    EXPECT_TRUE(save_learning(200));
    EXPECT_GE(platform::now_ms() - start, 200);
    add_entry(entry(3, 1, 5, 10));
    EXPECT_TRUE(save_learning(0));
    EXPECT_EQ(read_file("experience.bin").size(), 1u);
    EXPECT_EQ(read_file("experience0.bin").size(), 1u);
    EXPECT_EQ(read_file("experience1.bin").size(), 2u);
    platform::unlock_file(other);

    clear_store();
    load_learning();
    EXPECT_EQ(read_file("experience.bin").size(), 3u);
    EXPECT_FALSE(fs::exists(file("experience0.bin")));
    EXPECT_FALSE(fs::exists(file("experience1.bin")));
}

TEST_F(Learning, GameEndsSaveOncePerGame) {
    add_entry(entry(1, 1, 5, 10));
    finish_game_learning();
    EXPECT_TRUE(game_learning_saved);
    EXPECT_EQ(read_file("experience.bin").size(), 1u);

    add_entry(entry(2, 1, 5, 10));
    quit_learning();  // this game was saved already
    EXPECT_EQ(read_file("experience.bin").size(), 1u);

    new_game_learning(false);  // the bench's new game saves nothing
    EXPECT_FALSE(game_learning_saved);
    EXPECT_EQ(read_file("experience.bin").size(), 1u);
    quit_learning();
    EXPECT_EQ(read_file("experience.bin").size(), 2u);

    add_entry(entry(3, 1, 5, 10));
    new_game_learning(true);
    EXPECT_EQ(read_file("experience.bin").size(), 3u);

    // Off: nothing is written.
    learning_mode = LearningMode::Off;
    add_entry(entry(4, 1, 5, 10));
    new_game_learning(true);
    quit_learning();
    EXPECT_EQ(read_file("experience.bin").size(), 3u);
}

TEST_F(Learning, UnwritableFolderFailsAndKeepsTheStore) {
    platform::init_paths("/nonexistent/orvane_folder/orvane");
    add_entry(entry(1, 1, 5, 10));
    EXPECT_FALSE(save_learning());
    finish_game_learning();
    quit_learning();
    EXPECT_EQ(record_count(), 1u);

    // learning_path: the program's folder, unless the name holds a separator.
    EXPECT_EQ(learning_path("experience.bin"), "/nonexistent/orvane_folder/experience.bin");
    EXPECT_EQ(learning_path("sub/x.bin"), "sub/x.bin");
    platform::init_paths("orvane");
    EXPECT_EQ(learning_path("experience.bin"), "experience.bin");
}

TEST_F(Learning, RootDriverRecordsDeepSearchesOnly) {
    board::PositionState st;
    board::Position pos;
    pos.set_from_fen(StartFen, false, &st, nullptr);

    const Move e2e4 = make_move(12, 28);
    record_search_learning(pos, 4, 30, e2e4);
    EXPECT_EQ(position_count(), 0u);
    EXPECT_FALSE(fs::exists(file("experience_new.bin")));
    EXPECT_FALSE(learning_probe_enabled);  // no probe hit in that search
    record_search_learning(pos, 5, 30, e2e4);
    ASSERT_NE(record(pos.key(), e2e4), nullptr);
    EXPECT_EQ(record(pos.key(), e2e4)->depth, 5);
    // The record is on disk at once, in the journal of new records.
    std::vector<ExperienceEntry> journal = read_file("experience_new.bin");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].key, pos.key());
    EXPECT_EQ(journal[0].move, e2e4);
    EXPECT_EQ(journal[0].depth, 5);

    // Probing: only while enabled; a hit is noted.
    begin_search_learning(pos);  // 16 non-pawn pieces: probing stays off
    EXPECT_FALSE(learning_probe_enabled);
    EXPECT_EQ(probe_learning(pos.key(), true), nullptr);
    learning_probe_enabled = true;
    EXPECT_EQ(probe_learning(pos.key(), false), nullptr);
    EXPECT_FALSE(learning_hit_seen);
    EXPECT_NE(probe_learning(pos.key(), true), nullptr);
    EXPECT_TRUE(learning_hit_seen);
    record_search_learning(pos, 3, 0, 0);
    EXPECT_TRUE(learning_probe_enabled);  // the search met a learned position

    board::PositionState st2;
    board::Position few;
    few.set_from_fen("4k3/pppp4/8/8/8/8/PPPP4/R3KBNR w - - 0 1", false, &st2, nullptr);
    learning_probe_enabled = false;
    begin_search_learning(few);  // 6 non-pawn pieces, kings counted
    EXPECT_TRUE(learning_probe_enabled);
    EXPECT_FALSE(learning_hit_seen);

    // Self mode: the record takes its stored score and joins the game's list.
    learning_mode = LearningMode::Self;
    record_search_learning(pos, 8, 77, e2e4);
    ASSERT_EQ(GameRecordList.size(), 1u);
    EXPECT_EQ(GameRecordList[0].score, 30);
    EXPECT_EQ(GameRecordList[0].depth, 8);
    EXPECT_EQ(read_file("experience_new.bin").size(), 2u);
    // Nothing is recorded once the game was saved, or when read-only.
    game_learning_saved = true;
    record_search_learning(pos, 8, 77, e2e4);
    game_learning_saved = false;
    uci::set_option("Read only learning", "true");
    record_search_learning(pos, 8, 77, e2e4);
    EXPECT_EQ(GameRecordList.size(), 1u);
    EXPECT_EQ(read_file("experience_new.bin").size(), 2u);
}

// A save killed at any moment leaves every record of the old file in its old
// or new form, and every record found is one of the two: nothing is lost or
// corrupted. Each round kills a child process that saves a large store.
TEST_F(Learning, SaveKilledAtAnyMomentLosesNothing) {
    constexpr int OldCount = 60000, NewCount = 60000;
    std::vector<ExperienceEntry> old_entries;
    for (int i = 1; i <= OldCount; ++i)
        old_entries.push_back(entry(Key(i) * 0x9E3779B97F4A7C15ull, 1 + i % 7, 5, i % 1000));
    for (const ExperienceEntry& e : old_entries)
        add_entry(ExperienceEntry{e.key, 6, e.score + 1, e.move, 100});  // deeper new form
    for (int i = 1; i <= NewCount; ++i)
        add_entry(entry(Key(OldCount + i) * 0x9E3779B97F4A7C15ull, 3, 7, i % 500));
    const ExperienceStore saving = Store;

    // Time one whole save to spread the kills over it.
    write_file("experience.bin", old_entries);
    int64_t start = platform::now_ms();
    ASSERT_TRUE(save_learning());
    int64_t duration_us = (platform::now_ms() - start + 1) * 1000;

    uint64_t s = 0x2545F4914F6CDD1Dull;
    for (int round = 0; round < 10; ++round) {
        write_file("experience.bin", old_entries);
        fs::remove(file("experience_new.bin"));
        Store = saving;
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        useconds_t delay = useconds_t(s % uint64_t(duration_us * 3 / 2 + 1));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            save_learning();
            _exit(0);
        }
        usleep(delay);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        clear_store();
        load_learning();
        for (const ExperienceEntry& e : old_entries) {
            const MoveExperience* r = record(e.key, e.move);
            ASSERT_NE(r, nullptr) << "round " << round;
            ASSERT_TRUE((r->depth == 5 && r->score == e.score) || (r->depth == 6 && r->score == e.score + 1));
        }
        for (const auto& [key, position] : Store.positions) {
            auto it = saving.positions.find(key);
            ASSERT_NE(it, saving.positions.end());
            ASSERT_EQ(position.moves.size(), 1u);
            const MoveExperience& r = position.moves[0];
            const MoveExperience& n = it->second.moves[0];
            ASSERT_EQ(r.move, n.move);
            ASSERT_TRUE(r.depth == n.depth || r.depth == 5);
        }
        EXPECT_FALSE(fs::exists(file("experience_new.bin")));
    }
}

// The engine program run from a temporary folder (through a link), so that
// its experience files land there.
class LearningEngine : public Learning {
  protected:
    void SetUp() override {
        Learning::SetUp();
        fs::create_symlink(ORVANE_BINARY, file("orvane"));
    }
    std::vector<std::string> run(const std::vector<std::string>& commands) {
        test::UciDriver engine({}, "", file("orvane"));
        EXPECT_TRUE(engine.started());
        engine.send("setoption name Use NNUE value false");
        std::vector<std::string> output;
        for (const std::string& c : commands) {
            engine.send(c);
            if (c.rfind("go", 0) == 0) {
                bool found = false;
                std::vector<std::string> lines = engine.read_until("bestmove", 30000, &found);
                EXPECT_TRUE(found) << c;
                output.insert(output.end(), lines.begin(), lines.end());
            }
        }
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(20000), 0);
        return output;
    }
};

TEST_F(LearningEngine, SearchesAreLearnedAndSavedAtTheEndOfAGame) {
    board::PositionState st;
    board::Position pos;
    pos.set_from_fen(StartFen, false, &st, nullptr);

    run({"setoption name Persisted learning value Standard", "position startpos", "go depth 4"});
    EXPECT_FALSE(fs::exists(file("experience.bin")));  // depth 4 is not recorded

    run({"setoption name Persisted learning value Standard", "position startpos", "go depth 6"});
    std::vector<ExperienceEntry> saved = read_file("experience.bin");
    ASSERT_EQ(saved.size(), 1u);  // written at quit
    EXPECT_EQ(saved[0].key, pos.key());
    EXPECT_EQ(saved[0].depth, 6);
    EXPECT_EQ(saved[0].performance, 100);

    // ucinewgame saves; the file's records are kept and merged.
    run({"setoption name Persisted learning value Standard", "position startpos moves e2e4", "go depth 5",
         "ucinewgame"});
    EXPECT_EQ(read_file("experience.bin").size(), 2u);

    // Read-only: the file is used but never written.
    const auto stamp = fs::last_write_time(file("experience.bin"));
    run({"setoption name Read only learning value true", "setoption name Persisted learning value Self",
         "position startpos moves d2d4", "go depth 5", "ucinewgame", "position startpos moves c2c4", "go depth 5"});
    EXPECT_EQ(read_file("experience.bin").size(), 2u);
    EXPECT_EQ(fs::last_write_time(file("experience.bin")), stamp);
    EXPECT_FALSE(fs::exists(file("experience_new.bin")));
}

TEST_F(LearningEngine, DecidedGameIsSavedOnce) {
    test::UciDriver engine({}, "", file("orvane"));
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name Persisted learning value Standard");
    engine.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    engine.send("go depth 6");
    bool found = false;
    engine.read_until("bestmove", 30000, &found);
    ASSERT_TRUE(found);
    // The mate score decides the game: its learning is written at once.
    for (int waited = 0; !fs::exists(file("experience.bin")) && waited < 5000; waited += 10)
        usleep(10000);
    EXPECT_EQ(read_file("experience.bin").size(), 1u);
    // Later searches of the same game add nothing, and quit does not save.
    engine.send("position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
    engine.send("go depth 6");
    engine.read_until("bestmove", 30000, &found);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(20000), 0);
    EXPECT_EQ(read_file("experience.bin").size(), 1u);
}

}  // namespace
