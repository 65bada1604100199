// The engine's UCI options as the unit tests set them up: at their defaults, or for a classical search.
#pragma once

namespace orvane::test {

// Registers every option at its default (which also resets the settings the
// options feed) when made and again when destroyed, so that what a test sets
// never reaches the next one.
struct DefaultOptions {
    DefaultOptions();
    ~DefaultOptions();
    DefaultOptions(const DefaultOptions&) = delete;
    DefaultOptions& operator=(const DefaultOptions&) = delete;
};

// One set-up for a whole suite of in-process searches: the options
// registered (once), and the classical evaluation instead of the network.
void use_classical_engine();

}  // namespace orvane::test
