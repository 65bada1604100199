// The user settings of persisted learning, kept up to date by the front end.
#pragma once

#include "learning/experience_store.h"

namespace orvane::learning {

struct Settings {
    LearningMode mode = LearningMode::Off;  // the chosen mode; learning_mode follows it once loaded
    bool read_only = false;                 // the files are read, never written
};

// Written by the front end's option handlers on the command-loop thread.
inline Settings UserSettings;

}  // namespace orvane::learning
