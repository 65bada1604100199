// The opening variety's random generator: one stream per search thread, reseeded for every new game.
#pragma once

namespace orvane::search {

class Thread;

// Draws a fresh seed for the opening variety's generators (for a new game);
// each search thread takes it up at its next draw.
void renew_variety_seed();

// The thread's next 15-bit number (0..32767). A thread seeds its stream from
// the shared seed and its index when it first draws after the seed changed.
int variety_rand(const Thread& thread);

}  // namespace orvane::search
