// Search threads: start-up with an 8 MiB stack, the idle/search hand-shake and the statistics reset.
#include "search/thread.h"

#include "search/iterative_deepening.h"
#include "search/root.h"
#include "search/settings.h"

namespace orvane::search {

// Runs each search on its own OS thread, handing work over through the searching flag, which the
// mutex guards and the condition variable signals. The flag starts out true, and the worker loop
// clears it when idle, which is what the constructor waits for. A wake sets it again, and the loop
// then runs one virtual search() or exits.
Thread::Thread(unsigned index) : WorkerData(true), thread_index(index) {
    clear_stats();
    // Without its tables or its OS thread the thread is left unstarted, for
    // the pool to delete.
    if (!complete() || !platform::start_thread(
                           native, [this] { worker_loop(); }, platform::SearchThreadStackSize)) {
        // No worker will clear the flag, so a later wait_until_idle() would block forever.
        searching = false;
        return;
    }
    wait_until_idle();
}

void* Thread::operator new(size_t size) noexcept { return platform::alloc_large_pages(size); }

void Thread::operator delete(void* address) { platform::free_large_pages(address); }

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set before the wake, so the loop returns instead of starting another search.
        exit_requested = true;
    }
    wake_to_search();
    platform::join_thread(native);
}

void Thread::search() { search::iterate(*this); }

void MainThread::search() { search::root_driver(*this); }

void Thread::wake_to_search() {
    std::lock_guard<std::mutex> lock(mutex);
    searching = true;
    condition.notify_one();
}

void Thread::wait_until_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return !searching; });
}

void Thread::clear_stats() { search::clear_history(stats, stats_zero_filled); }

void Thread::worker_loop() {
    if (search::UserSettings.threads > 8)
        platform::bind_to_group(int(thread_index));
    while (true) {
        std::unique_lock<std::mutex> lock(mutex);
        searching = false;
        condition.notify_one();
        condition.wait(lock, [this] { return searching; });
        if (exit_requested)
            return;
        // Released so that other threads can take the mutex during the search.
        lock.unlock();
        stats_zero_filled = false;
        search();
    }
}

}  // namespace orvane::search
