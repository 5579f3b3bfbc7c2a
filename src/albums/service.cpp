// The albums' thread: each album looked at when it is due, one at a time, beside the show.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "albums/albums.h"
#include "albums/lock.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "text/buffer.h"

namespace albums {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RETRY_FIRST_MINUTES = 1; // after a failure, then doubled up to EVERY

struct Slot {
    AlbumStatus status;
    Clock::time_point due{};
    int retry_minutes = 0;
    bool asked = false; // look now
    bool busy = false;  // the thread is looking at it (its status is being filled)
};

Slot g_slots[ALBUMS_MAX];
std::mutex g_wake_lock;
std::condition_variable g_wake;
bool g_stop = false;
bool g_woken = false; // a look was asked for since the thread last looked at the list
bool g_running = false;
std::thread g_thread;

// Forgets the slots of albums no longer in the list, but for one being looked at; the
// status lock is held.
void slots_tidy() {
    for (Slot& s : g_slots)
        if (s.status.name[0] && !s.busy && album_find(s.status.name, nullptr) != 0) s = Slot{};
}

int free_slot_of() {
    for (int i = 0; i < ALBUMS_MAX; ++i)
        if (!g_slots[i].status.name[0]) return i;
    return -1;
}

// The slot of an album by name (made when new); the status lock is held. -1 when full.
int slot_of(const char* name) {
    for (int i = 0; i < ALBUMS_MAX; ++i)
        if (strcmp(g_slots[i].status.name, name) == 0) return i;
    int free_slot = free_slot_of();
    // Every slot taken: an album removed since the thread last tidied leaves one, so one
    // put in its place is shown and looked at now, not at the thread's next pass.
    if (free_slot < 0) {
        slots_tidy();
        free_slot = free_slot_of();
    }
    if (free_slot < 0) return -1;
    g_slots[free_slot] = Slot{};
    text::buf_copy(g_slots[free_slot].status.name, name);
    g_slots[free_slot].due = Clock::now();
    // What the last run of the frame found.
    char path[256], line[64] = "";
    text::buf_format(path, sizeof path, "%s/%s/last", STATE_DIR, name);
    const long n = platform::file_read(path, line, sizeof line - 1);
    if (n > 0) {
        line[n] = 0;
        long long when = 0;
        int result = 0, more = 0, pictures = 0;
        // The picture count came later: a line without it counts none until the next look.
        if (std::sscanf(line, "%lld %d %d %d", &when, &result, &more, &pictures) >= 3 &&
            result >= 0 && result <= LOOK_FAILED && pictures >= 0) {
            AlbumStatus& s = g_slots[free_slot].status;
            s.last_look = when;
            s.result = result;
            s.pictures = pictures;
            look_words(result, pictures, more != 0, s.words, sizeof s.words);
        }
    }
    return free_slot;
}

// The next album due, or -1; its record into *a.
int next_due(Album* a, Clock::time_point* soonest) {
    const int n = albums_count();
    const auto now = Clock::now();
    *soonest = now + std::chrono::hours(1);
    std::lock_guard lock(status_lock);
    slots_tidy();
    for (int i = 0; i < n; ++i) {
        if (album_at(i, a) != 0) continue;
        const int k = slot_of(a->name);
        if (k < 0) continue;
        Slot& s = g_slots[k];
        if (s.asked || s.due <= now) {
            s.asked = false;
            s.busy = true;
            return k;
        }
        if (s.due < *soonest) *soonest = s.due;
    }
    return -1;
}

void thread_main() {
    platform::thread_set_nice(10);
    for (;;) {
        Album a;
        Clock::time_point soonest;
        const int k = next_due(&a, &soonest);
        if (k >= 0) {
            AlbumStatus* st;
            {
                std::lock_guard lock(status_lock);
                st = &g_slots[k].status;
            }
            const int r = album_look(a, st);
            std::lock_guard lock(status_lock);
            Slot& s = g_slots[k];
            s.busy = false;
            if (r == LOOK_OK) {
                s.retry_minutes = 0;
                s.due = Clock::now() + std::chrono::minutes(a.every_minutes);
            } else {
                // Offline first: the folder stays, and the next try comes soon, then less often.
                s.retry_minutes = s.retry_minutes ? s.retry_minutes * 2 : RETRY_FIRST_MINUTES;
                if (s.retry_minutes > a.every_minutes) s.retry_minutes = a.every_minutes;
                s.due = Clock::now() + std::chrono::minutes(s.retry_minutes);
            }
        }
        std::unique_lock lock(g_wake_lock);
        if (g_stop) return;
        if (k < 0) g_wake.wait_until(lock, soonest, [] { return g_stop || g_woken; });
        g_woken = false;
        if (g_stop) return;
    }
}

} // namespace

int albums_start() {
    if (g_running) return 0;
    albums_load();
    {
        std::lock_guard lock(g_wake_lock);
        g_stop = false;
    }
    g_thread = std::thread(thread_main);
    g_running = true;
    return 0;
}

void albums_stop() {
    if (!g_running) return;
    {
        std::lock_guard lock(g_wake_lock);
        g_stop = true;
    }
    g_wake.notify_all();
    g_thread.join();
    g_running = false;
    std::lock_guard lock(status_lock);
    for (Slot& s : g_slots) s = Slot{};
}

int albums_look_now(std::string_view name) {
    Album a;
    if (!album_name_ok(name) || album_find(name, &a) != 0) return -1;
    {
        std::lock_guard lock(status_lock);
        const int k = slot_of(a.name);
        if (k < 0) return -1;
        g_slots[k].asked = true;
    }
    {
        std::lock_guard lock(g_wake_lock);
        g_woken = true;
    }
    g_wake.notify_all();
    return 0;
}

int albums_status(AlbumStatus* out, int max) {
    const int n = albums_count();
    int filled = 0;
    std::lock_guard lock(status_lock);
    for (int i = 0; i < n && filled < max; ++i) {
        Album a;
        if (album_at(i, &a) != 0) continue;
        const int k = slot_of(a.name);
        if (k < 0) continue;
        out[filled++] = g_slots[k].status;
    }
    return filled;
}

void albums_text(char* out, size_t size) {
    out[0] = 0;
    static AlbumStatus list[ALBUMS_MAX];
    const int n = albums_status(list, ALBUMS_MAX);
    for (int i = 0; i < n; ++i) {
        const AlbumStatus& s = list[i];
        char line[320], when[32] = "never";
        if (s.last_look > 0) {
            const time_t t = static_cast<time_t>(s.last_look);
            struct tm tm;
            localtime_r(&t, &tm);
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
        }
        if (s.looking)
            text::buf_format(
                line, sizeof line, "Album %s: looking, %lld of %lld files, %lld of %lld MB\n",
                s.name, static_cast<long long>(s.files_done), static_cast<long long>(s.files_total),
                static_cast<long long>(s.bytes_done / 1000000),
                static_cast<long long>(s.bytes_total / 1000000));
        else
            text::buf_format(line, sizeof line, "Album %s (%s): %s\n", s.name, when, s.words);
        // Whole lines only: one that does not fit ends the list.
        if (std::strlen(out) + std::strlen(line) >= size) return;
        text::buf_append(out, size, line);
    }
}

} // namespace albums
