// Usage: train --data FILE [--data FILE ...] --output NET.nnue [--work DIR] [--epochs N] [--time SECONDS] [--threads N]
//              [--batch N] [--lr X] [--lr-decay X] [--lambda X] [--scale X] [--validation X] [--seed S] [--resume CKPT]
//              [--init NNUE] [--quantise-after FRACTION] [--lr-end X] [--target search|static|mixed] [--blend 0|1]
//              [--mirror 0|1]
//              [--play-on FRACTION] [--play-on-plies N] [--play-on-score static|quiescence] [--warmup STEPS]
//              [--arch halfkp|wide] [--wide-factors 0|1]
//
// Trains the network on records written by datagen. The last `validation`
// fraction of the records (the last games of the last --data files: give the
// newest data last, as tools/network/make-network.sh does with store entries, so the
// held-out loss is that of games no earlier network saw) is held out and scored
// after every epoch; DIR receives losses.csv (and losses.png when gnuplot is
// installed), the checkpoint last.ckpt and best.ckpt, the model with the
// lowest validation loss. That model is exported to NET.nnue and the
// engine's integer network_value is compared with the float model on held-out
// positions. With --mirror 1, training positions are mirrored left to right
// every other time (castling rights make chess not quite symmetric, so this
// is off by default). With --play-on (static or mixed targets), that fraction
// of the training positions is replaced, afresh each epoch, by the position 1
// to N (default 2) random legal moves later, scored with the classical
// evaluation (--play-on-score static, the default) or with a quiescence
// search on it (--play-on-score quiescence), which counts a piece left
// hanging by the random moves as lost (measured far weaker in play: the
// network cannot see attacks and learns to misjudge quiet positions).
// After FRACTION of the time (default 0.7) the hidden layers' weights are
// rounded to the integer grid of the file one layer at a time (the first
// hidden layer, a quarter of the rest later the second, another quarter
// later the output layer) and then stay fixed while the other parameters
// learn to absorb the rounding; only models with all three rounded can
// become best.ckpt. With --time the learning rate falls
// exponentially, step by step, from --lr to --lr-end over the time (the
// per-epoch --lr-decay is for runs limited by --epochs).
// --target static replaces every record's search score by the classical
// evaluation of its position before training, --target mixed by the mean of
// the two (positions played on always get the classical value); --blend 1
// trains against the score taken through the inverse of the engine's scaling
// of the network's value, so that the value the search uses is the score
// (see LossSettings). --warmup N raises the learning rate linearly from
// nothing over the first N steps: Adam's first steps move every parameter by
// about the full rate whatever its gradient, which, when training on from a
// good network (--init), undoes much of it at once.
// --arch wide trains the wide format (king-bucketed piece-square inputs, an
// output per material bucket) instead of HalfKP, from the same records and
// with the same targets, checkpoints, export and engine check; --init then
// takes a wide network file. The board is mirrored by the features
// themselves, so --mirror and --play-on are HalfKP's only; after
// --quantise-after of the run the output weights are rounded to the file's
// grid and fixed. --wide-factors 1 (the default) trains with a virtual row
// per piece and square shared by the king buckets, folded in at export.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "board/position.h"
#include "eval/classical.h"
#include "search/worker_data.h"
#include "tools/network/datagen/record.h"
#include "tools/network/splitmix.h"
#include "tools/network/train/export.h"
#include "tools/network/train/model.h"
#include "tools/network/train/play_on.h"
#include "tools/network/train/trainer.h"
#include "tools/network/train/wide_export.h"
#include "tools/network/train/wide_trainer.h"
#include "uci/startup.h"

using namespace orvane;
using namespace orvane::tools;

namespace {

struct Settings {
    std::vector<std::string> data;
    std::string output;
    std::string work = ".";
    std::string resume;
    std::string init;  // a network file to start from instead of random parameters
    int epochs = 1000;
    double seconds = 0;  // 0: no time limit
    int threads = 10;
    int batch = 16384;
    float lr = 2e-3f;
    float lr_end = 0;        // 0: lr / 30
    float lr_decay = 0.95f;  // per epoch, without --time
    float lambda = 0.75f;
    float scale = 400.0f;
    double validation = 0.02;
    uint64_t seed = 1;
    double quantise_after = 0.7;  // fraction of the time (or epochs) before the first hidden layer is rounded
    int warmup = 0;               // steps over which the learning rate rises to its full value
    // Score each record with the classical evaluation (static), or with the
    // mean of that and its search score (mixed), instead of the search score.
    enum class Target { Search, Static, Mixed } target = Target::Search;
    bool blend = false;
    bool mirror = false;
    // Fraction of training positions played on by random moves; those are
    // scored with the classical evaluation whatever the target of the records.
    double play_on = 0;
    int play_on_plies = 2;  // at most this many random moves, at least one
    PlayOnScore play_on_score = PlayOnScore::Static;
    bool wide = false;         // --arch wide
    bool wide_factors = true;  // --wide-factors: virtual rows shared by the king buckets
};

bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        std::string v = argv[i + 1];
        if (a == "--data")
            s.data.push_back(v);
        else if (a == "--output")
            s.output = v;
        else if (a == "--work")
            s.work = v;
        else if (a == "--resume")
            s.resume = v;
        else if (a == "--init")
            s.init = v;
        else if (a == "--epochs")
            s.epochs = std::atoi(v.c_str());
        else if (a == "--time")
            s.seconds = std::atof(v.c_str());
        else if (a == "--threads")
            s.threads = std::atoi(v.c_str());
        else if (a == "--batch")
            s.batch = std::atoi(v.c_str());
        else if (a == "--lr")
            s.lr = float(std::atof(v.c_str()));
        else if (a == "--target" && (v == "static" || v == "search" || v == "mixed"))
            s.target = v == "static"  ? Settings::Target::Static
                       : v == "mixed" ? Settings::Target::Mixed
                                      : Settings::Target::Search;
        else if (a == "--blend")
            s.blend = v == "1";
        else if (a == "--mirror")
            s.mirror = v == "1";
        else if (a == "--play-on")
            s.play_on = std::atof(v.c_str());
        else if (a == "--play-on-plies")
            s.play_on_plies = std::atoi(v.c_str());
        else if (a == "--play-on-score" && (v == "static" || v == "quiescence"))
            s.play_on_score = v == "static" ? PlayOnScore::Static : PlayOnScore::Quiescence;
        else if (a == "--lr-end")
            s.lr_end = float(std::atof(v.c_str()));
        else if (a == "--lr-decay")
            s.lr_decay = float(std::atof(v.c_str()));
        else if (a == "--lambda")
            s.lambda = float(std::atof(v.c_str()));
        else if (a == "--scale")
            s.scale = float(std::atof(v.c_str()));
        else if (a == "--validation")
            s.validation = std::atof(v.c_str());
        else if (a == "--quantise-after")
            s.quantise_after = std::atof(v.c_str());
        else if (a == "--warmup")
            s.warmup = std::atoi(v.c_str());
        else if (a == "--arch" && (v == "halfkp" || v == "wide"))
            s.wide = v == "wide";
        else if (a == "--wide-factors")
            s.wide_factors = v == "1";
        else if (a == "--seed")
            s.seed = std::strtoull(v.c_str(), nullptr, 10);
        else
            return false;
    }
    return !s.data.empty() && !s.output.empty() && s.threads >= 1 && s.batch >= 1 && s.validation > 0 &&
           s.validation < 1 && s.play_on >= 0 && s.play_on <= 1 && s.play_on_plies >= 1 &&
           s.play_on_plies <= MaxPlayOnPlies && !(s.wide && (s.mirror || s.play_on > 0));
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Reads the --data files in order; file_ends[i] is the number of records read
// after file i.
// Opens DIR/losses.csv and writes its header and the starting model's line;
// nullptr (with a message) when it cannot be written.
FILE* open_losses(const Settings& settings, const std::string& csv_path, double initial,
                  std::chrono::steady_clock::time_point start) {
    FILE* csv = std::fopen(csv_path.c_str(), "w");
    if (!csv) {
        std::fprintf(stderr, "cannot write %s\n", csv_path.c_str());
        return nullptr;
    }
    std::fprintf(csv, "epoch,train_loss,validation_loss,learning_rate,seconds,positions_per_second\n");
    std::fprintf(csv, "0,,%.7f,%g,%.1f,\n", initial, settings.lr, seconds_since(start));
    std::fprintf(stderr, "epoch 0: validation loss %.6f\n", initial);
    return csv;
}

bool load_records(const Settings& settings, std::vector<Record>& records, std::vector<size_t>& file_ends) {
    // Reserving the whole count first keeps the peak at one copy: growing a
    // vector of 200 M records (6.4 GB) step by step can need three times that at once.
    size_t expected = 0;
    for (const std::string& path : settings.data) {
        std::error_code error;
        uintmax_t bytes = std::filesystem::file_size(path, error);
        if (!error)
            expected += size_t(bytes / RecordSize);
    }
    records.reserve(expected);
    for (const std::string& path : settings.data) {
        if (!read_records(path, records)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return false;
        }
        file_ends.push_back(records.size());
    }
    return true;
}

// Replaces each record's search score by the classical evaluation of its
// position (--target static) or by the mean of the two (--target mixed).
void rescore_records(const Settings& settings, std::vector<Record>& records) {
    const bool mixed = settings.target == Settings::Target::Mixed;
    // Each thread evaluates with tables of its own.
#pragma omp parallel num_threads(settings.threads)
    {
        search::WorkerData worker;
        board::PositionState state;
        board::Position pos;
#pragma omp for schedule(static)
        for (size_t i = 0; i < records.size(); ++i) {
            pos.set_from_fen(record_fen(records[i]), false, &state, &worker);
            int value = std::clamp<int>(eval::classical_value(pos), -32000, 32000);
            if (mixed)
                value = (value + std::clamp<int>(records[i].score, -3000, 3000)) / 2;
            records[i].score = int16_t(value);
        }
    }
    std::fprintf(stderr, "scored %zu records with the classical evaluation\n", records.size());
}

// Prints how the records divide into training and held-out ones, and how
// many of each file are held out.
void report_split(const Settings& settings, const std::vector<size_t>& file_ends, size_t total, size_t train_count,
                  size_t validation_count) {
    std::fprintf(stderr, "%zu records: %zu for training, %zu held out\n", total, train_count, validation_count);
    for (size_t f = 0, begin = 0; f < file_ends.size(); begin = file_ends[f++])
        if (file_ends[f] > train_count)
            std::fprintf(stderr, "held out: %zu records of %s\n", file_ends[f] - std::max(begin, train_count),
                         settings.data[f].c_str());
}

// Random parameters from the seed, then the checkpoint (--resume) or the
// network (--init) to start from, if given.
bool prepare_model(const Settings& settings, Model& model) {
    init_model(model, settings.seed);
    if (!settings.resume.empty() && !load_model(model, settings.resume)) {
        std::fprintf(stderr, "cannot read checkpoint %s\n", settings.resume.c_str());
        return false;
    }
    if (!settings.init.empty() && !import_network(model, settings.init)) {
        std::fprintf(stderr, "cannot read HalfKP network %s (a wide one needs --arch wide)\n", settings.init.c_str());
        return false;
    }
    return true;
}

// What the epochs of one training run share.
struct Run {
    const Settings& settings;
    const std::vector<Record>& records;
    size_t train_count;
    const std::vector<Sample>& validation;
    LossSettings loss;
    Model& model;
    Trainer& trainer;
    FILE* csv;
    std::chrono::steady_clock::time_point start;
    double best;
    std::string best_path;
    float base_lr;  // before the warm-up
};

// Rounds the hidden layers whose turn has come at fraction `done` of the
// run; once all are rounded the validation loss is that of the integer
// network, and only such models count as best.
void quantise(Run& run, double done, int epoch) {
    const double q = run.settings.quantise_after;
    const struct {
        FrozenLayer layer;
        double at;
        const char* name;
    } rounding[] = {{FrozenHidden1, q, "first hidden"},
                    {FrozenHidden2, q + (1 - q) / 4, "second hidden"},
                    {FrozenOutput, q + (1 - q) / 2, "output"}};
    for (const auto& r : rounding) {
        if ((run.trainer.frozen & r.layer) || done < r.at)
            continue;
        double before = mean_loss(run.model, run.validation, run.loss, run.settings.threads);
        freeze_layers(run.trainer, r.layer);
        double after = mean_loss(run.model, run.validation, run.loss, run.settings.threads);
        std::fprintf(stderr, "epoch %d: %s layer rounded to the grid and fixed, validation loss %.6f -> %.6f\n", epoch,
                     r.name, before, after);
        if (run.trainer.frozen == FrozenAll) {
            run.best = after;
            save_model(run.model, run.best_path);
        }
    }
}

// The learning rate of the next step: the base rate, raised linearly from
// nothing over the first --warmup steps.
void step_learning_rate(Run& run) {
    const int warmup = run.settings.warmup;
    bool warming = warmup > 0 && run.trainer.step < warmup;
    run.trainer.adam.lr = warming ? run.base_lr * float(run.trainer.step + 1) / float(warmup) : run.base_lr;
}

// Sums of one epoch's steps.
struct EpochSums {
    double loss = 0;
    size_t steps = 0, seen = 0;
};

// The steps of one epoch over the shuffled training records. With --time the
// epoch ends when the time is up, and the rounding and the learning rate
// follow the time used.
EpochSums train_epoch(Run& run, int epoch, const std::vector<uint32_t>& order, std::vector<Sample>& batch,
                      std::vector<std::unique_ptr<Playout>>& playouts) {
    const Settings& settings = run.settings;
    const uint64_t play_on_below = uint64_t(settings.play_on * 65536.0);
    const float lr_start = settings.lr;
    const float lr_end = settings.lr_end > 0 ? settings.lr_end : settings.lr / 30.0f;
    EpochSums sums;
    for (size_t first = 0; first + settings.batch <= run.train_count; first += settings.batch) {
#pragma omp parallel for num_threads(settings.threads) schedule(static)
        for (int i = 0; i < settings.batch; ++i) {
            // With mirroring, every other position, alternating by epoch, is seen mirrored left to right.
            Record r = run.records[order[first + i]];
            uint64_t random = splitmix_mix(settings.seed ^ (uint64_t(epoch) << 40) ^ (first + i));
            if ((random >> 48) < play_on_below)
                r = play_on(r, settings.play_on_plies, random, *playouts[omp_get_thread_num()], settings.play_on_score);
            batch[i] = make_sample(settings.mirror && ((first + i + epoch) & 1) ? mirror_files(r) : r, run.loss);
        }
        step_learning_rate(run);
        sums.loss += train_step(run.trainer, batch);
        ++sums.steps;
        sums.seen += settings.batch;
        if (settings.seconds > 0) {
            double done = seconds_since(run.start) / settings.seconds;
            if (done >= 1.0)
                break;
            quantise(run, done, epoch);
            run.base_lr = lr_start * std::pow(lr_end / lr_start, float(done));
        }
    }
    return sums;
}

// The epochs, each followed by the validation loss in the log and the
// checkpoints: last.ckpt always, best.ckpt when the loss is the lowest yet.
void train(Run& run) {
    const Settings& settings = run.settings;
    std::vector<uint32_t> order(run.train_count);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 rng(settings.seed);
    std::vector<Sample> batch(settings.batch);
    std::vector<std::unique_ptr<Playout>> playouts;
    if (settings.play_on > 0)
        for (int t = 0; t < settings.threads; ++t)
            playouts.push_back(std::make_unique<Playout>());

    float epoch_lr = settings.lr;
    for (int epoch = 1; epoch <= settings.epochs; ++epoch) {
        if (settings.seconds > 0 && seconds_since(run.start) >= settings.seconds)
            break;
        if (settings.seconds <= 0)
            quantise(run, double(epoch - 1) / settings.epochs, epoch);
        run.base_lr = epoch_lr;
        std::shuffle(order.begin(), order.end(), rng);
        auto epoch_start = std::chrono::steady_clock::now();
        EpochSums sums = train_epoch(run, epoch, order, batch, playouts);
        double rate = sums.seen / seconds_since(epoch_start);
        double val = mean_loss(run.model, run.validation, run.loss, settings.threads);
        double train_loss = sums.steps ? sums.loss / sums.steps : 0.0;
        std::fprintf(run.csv, "%d,%.7f,%.7f,%g,%.1f,%.0f\n", epoch, train_loss, val, run.trainer.adam.lr,
                     seconds_since(run.start), rate);
        std::fflush(run.csv);
        std::fprintf(stderr, "epoch %d: train loss %.6f, validation loss %.6f, lr %.2e, %.0f pos/s, %.0f s\n", epoch,
                     train_loss, val, run.trainer.adam.lr, rate, seconds_since(run.start));
        save_model(run.model, settings.work + "/last.ckpt");
        if (val < run.best) {
            run.best = val;
            save_model(run.model, run.best_path);
        }
        epoch_lr *= settings.lr_decay;
    }
}

// Draws losses.png from the log when gnuplot is installed.
void plot_losses(const Settings& settings, const std::string& csv_path) {
    if (std::system("command -v gnuplot > /dev/null 2>&1") != 0)
        return;
    std::string cmd = "gnuplot -e \"set terminal png noenhanced size 800,500; set logscale y; set output '" +
                      settings.work +
                      "/losses.png'; set datafile separator ','; set key autotitle columnhead; "
                      "set xlabel 'epoch'; set ylabel 'loss'; plot '" +
                      csv_path + "' using 1:2 with lines, '' using 1:3 with lines\"";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "gnuplot failed; no plot\n");
}

// Exports the best model to --output and prints how closely the engine's
// integer network follows the float model on held-out positions. Returns the
// program's exit status.
int export_best(const Run& run, size_t validation_count) {
    const Settings& settings = run.settings;
    Model& model = run.model;
    if (!load_model(model, run.best_path)) {
        std::fprintf(stderr, "cannot read %s\n", run.best_path.c_str());
        return 1;
    }
    int limited = limit_first_layer(model);
    if (!export_network(model, settings.output)) {
        std::fprintf(stderr, "cannot write %s\n", settings.output.c_str());
        return 1;
    }
    auto held_out = run.records.begin() + run.train_count;
    std::vector<Record> check(held_out, held_out + std::min<size_t>(validation_count, 20000));
    Agreement agreement = check_agreement(model, settings.output, check);
    if (!agreement.loaded) {
        std::fprintf(stderr, "the engine does not accept %s\n", settings.output.c_str());
        return 1;
    }
    Model snapped = model;
    snap_to_grid(snapped);
    Agreement grid = check_agreement(snapped, settings.output, check);
    std::printf("best validation loss %.6f (%.6f with the rounded parameters); %d first-layer neurons limited\n",
                run.best, mean_loss(snapped, run.validation, run.loss, settings.threads), limited);
    std::printf("engine against the rounded float model: mean %.2f cp, max %.2f cp\n", grid.mean_cp, grid.max_cp);
    std::printf("exported %s; engine against float model on %d held-out positions: mean %.2f cp, max %.2f cp\n",
                settings.output.c_str(), agreement.positions, agreement.mean_cp, agreement.max_cp);
    std::printf("value the search sees against the records' scores (%d within +-400): mean %.1f cp, rms %.1f cp\n",
                agreement.target_positions, agreement.target_mean_cp, agreement.target_rms_cp);
    return 0;
}

// The training of the wide format: the same epochs, learning rates,
// checkpoints and export as for HalfKP, on the wide model.
int train_wide(const Settings& settings, const std::vector<Record>& records, size_t train_count,
               size_t validation_count, const LossSettings& loss, std::chrono::steady_clock::time_point start) {
    std::vector<WideSample> validation(validation_count);
#pragma omp parallel for num_threads(settings.threads)
    for (size_t i = 0; i < validation_count; ++i)
        validation[i] = make_wide_sample(records[train_count + i], loss, settings.wide_factors);

    WideModel model;
    init_wide_model(model, settings.seed);
    if (!settings.resume.empty() && !load_wide_model(model, settings.resume)) {
        std::fprintf(stderr, "cannot read checkpoint %s\n", settings.resume.c_str());
        return 1;
    }
    if (!settings.init.empty() && !import_wide_network(model, settings.init)) {
        std::fprintf(stderr, "cannot read wide network %s (a HalfKP one needs --arch halfkp)\n", settings.init.c_str());
        return 1;
    }
    WideTrainer trainer;
    init_wide_trainer(trainer, model, settings.threads);
    trainer.loss = loss;

    const std::string csv_path = settings.work + "/losses.csv", best_path = settings.work + "/best.ckpt";
    double best = wide_mean_loss(model, validation, loss, settings.threads);
    FILE* csv = open_losses(settings, csv_path, best, start);
    if (!csv)
        return 1;
    save_wide_model(model, best_path);

    // Rounds the output weights when their time has come; from then on only
    // models with rounded output weights can become best.
    auto freeze_when_due = [&](double done, int epoch) {
        if (trainer.output_frozen || done < settings.quantise_after)
            return;
        double before = wide_mean_loss(model, validation, loss, settings.threads);
        freeze_wide_output(trainer);
        best = wide_mean_loss(model, validation, loss, settings.threads);
        save_wide_model(model, best_path);
        std::fprintf(stderr, "epoch %d: output layer rounded to the grid and fixed, validation loss %.6f -> %.6f\n",
                     epoch, before, best);
    };

    std::vector<uint32_t> order(train_count);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 rng(settings.seed);
    std::vector<WideSample> batch(settings.batch);
    const float lr_end = settings.lr_end > 0 ? settings.lr_end : settings.lr / 30.0f;
    float epoch_lr = settings.lr;
    for (int epoch = 1; epoch <= settings.epochs; ++epoch) {
        if (settings.seconds > 0 && seconds_since(start) >= settings.seconds)
            break;
        if (settings.seconds <= 0)
            freeze_when_due(double(epoch - 1) / settings.epochs, epoch);
        float base_lr = epoch_lr;
        std::shuffle(order.begin(), order.end(), rng);
        auto epoch_start = std::chrono::steady_clock::now();
        double loss_sum = 0;
        size_t steps = 0, seen = 0;
        for (size_t first = 0; first + settings.batch <= train_count; first += settings.batch) {
#pragma omp parallel for num_threads(settings.threads) schedule(static)
            for (int i = 0; i < settings.batch; ++i)
                batch[i] = make_wide_sample(records[order[first + i]], loss, settings.wide_factors);
            bool warming = settings.warmup > 0 && trainer.step < settings.warmup;
            trainer.adam.lr = warming ? base_lr * float(trainer.step + 1) / float(settings.warmup) : base_lr;
            loss_sum += wide_train_step(trainer, batch);
            ++steps;
            seen += settings.batch;
            if (settings.seconds > 0) {
                double done = seconds_since(start) / settings.seconds;
                if (done >= 1.0)
                    break;
                freeze_when_due(done, epoch);
                base_lr = settings.lr * std::pow(lr_end / settings.lr, float(done));
            }
        }
        double val = wide_mean_loss(model, validation, loss, settings.threads);
        double rate = seen / seconds_since(epoch_start);
        double train_loss = steps ? loss_sum / steps : 0.0;
        std::fprintf(csv, "%d,%.7f,%.7f,%g,%.1f,%.0f\n", epoch, train_loss, val, trainer.adam.lr, seconds_since(start),
                     rate);
        std::fflush(csv);
        std::fprintf(stderr, "epoch %d: train loss %.6f, validation loss %.6f, lr %.2e, %.0f pos/s, %.0f s\n", epoch,
                     train_loss, val, trainer.adam.lr, rate, seconds_since(start));
        save_wide_model(model, settings.work + "/last.ckpt");
        if (val < best && (trainer.output_frozen || settings.quantise_after >= 1)) {
            best = val;
            save_wide_model(model, best_path);
        }
        epoch_lr *= settings.lr_decay;
    }
    std::fclose(csv);
    plot_losses(settings, csv_path);

    if (!load_wide_model(model, best_path)) {
        std::fprintf(stderr, "cannot read %s\n", best_path.c_str());
        return 1;
    }
    if (!export_wide_network(model, settings.output)) {
        std::fprintf(stderr, "cannot write %s\n", settings.output.c_str());
        return 1;
    }
    auto held_out = records.begin() + train_count;
    std::vector<Record> check(held_out, held_out + std::min<size_t>(validation_count, 20000));
    Agreement agreement = check_wide_agreement(model, settings.output, check);
    if (!agreement.loaded) {
        std::fprintf(stderr, "the engine does not accept %s\n", settings.output.c_str());
        return 1;
    }
    WideModel snapped = model;
    snap_wide_to_grid(snapped);
    Agreement grid = check_wide_agreement(snapped, settings.output, check);
    std::printf("best validation loss %.6f (%.6f with the rounded parameters)\n", best,
                wide_mean_loss(snapped, validation, loss, settings.threads));
    std::printf("engine against the rounded float model: mean %.2f cp, max %.2f cp\n", grid.mean_cp, grid.max_cp);
    std::printf("exported %s; engine against float model on %d held-out positions: mean %.2f cp, max %.2f cp\n",
                settings.output.c_str(), agreement.positions, agreement.mean_cp, agreement.max_cp);
    std::printf("value the search sees against the records' scores (%d within +-400): mean %.1f cp, rms %.1f cp\n",
                agreement.target_positions, agreement.target_mean_cp, agreement.target_rms_cp);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: train --data FILE [--data FILE ...] --output NET.nnue [--work DIR] [--epochs N] "
                     "[--time SECONDS] [--threads N] [--batch N] [--lr X] [--lr-decay X] [--lambda X] [--scale X] "
                     "[--validation X] [--seed S] [--resume CKPT] [--init NNUE] [--quantise-after FRACTION] [--lr-end "
                     "X] [--target search|static|mixed] [--blend 0|1] [--mirror 0|1] [--play-on FRACTION] "
                     "[--play-on-plies N] [--play-on-score static|quiescence] [--warmup STEPS] [--arch halfkp|wide] "
                     "[--wide-factors 0|1]\n");
        return 2;
    }
    uci::init_tables();
    auto start = std::chrono::steady_clock::now();

    std::vector<Record> records;
    std::vector<size_t> file_ends;  // records read after each file
    if (!load_records(settings, records, file_ends))
        return 1;
    if (settings.target != Settings::Target::Search)
        rescore_records(settings, records);
    size_t validation_count = std::max<size_t>(1, size_t(records.size() * settings.validation));
    if (records.size() < validation_count + size_t(settings.batch)) {
        std::fprintf(stderr, "too few records: %zu\n", records.size());
        return 1;
    }
    size_t train_count = records.size() - validation_count;
    report_split(settings, file_ends, records.size(), train_count, validation_count);

    LossSettings loss;
    loss.lambda = settings.lambda;
    loss.scale = settings.scale;
    loss.blend = settings.blend;
    if (settings.wide)
        return train_wide(settings, records, train_count, validation_count, loss, start);
    std::vector<Sample> validation(validation_count);
#pragma omp parallel for num_threads(settings.threads)
    for (size_t i = 0; i < validation_count; ++i)
        validation[i] = make_sample(records[train_count + i], loss);

    Model model;
    if (!prepare_model(settings, model))
        return 1;
    Trainer trainer;
    init_trainer(trainer, model, settings.threads);
    trainer.loss = loss;
    trainer.adam.lr = settings.lr;

    std::string csv_path = settings.work + "/losses.csv";
    double initial = mean_loss(model, validation, loss, settings.threads);
    FILE* csv = open_losses(settings, csv_path, initial, start);
    if (!csv)
        return 1;

    Run run{settings,
            records,
            train_count,
            validation,
            loss,
            model,
            trainer,
            csv,
            start,
            initial,
            settings.work + "/best.ckpt",
            settings.lr};
    save_model(model, run.best_path);
    train(run);
    std::fclose(csv);
    plot_losses(settings, csv_path);
    return export_best(run, validation_count);
}
