// The remote command file on arbitrary bytes: it is always consumed, a SLIDESHOW it puts in
// force is a URL or lies inside /orvela, and the saved settings still load.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "boot/command_file.h"
#include "frame/item.h"
#include "frame/shared_state.h"
#include "fuzz_root.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "text/names.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    boot::command_file_wait(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settings::settings_defaults();
    strcpy(settings::settings.default_item.name, "/orvela/start.txt");
    frame::shared_state->restart_requested = 0;
    fuzzroot::put(boot::COMMAND_FILE_PATH, data, size);
    const int32_t chose = boot::remote_commands();
    platform::FileStat st;
    if (platform::file_lstat(boot::COMMAND_FILE_PATH, &st) == 0) abort(); // never read twice
    if ((chose != 0) != (frame::shared_state->restart_requested != 0)) abort();
    const char* show = settings::settings.default_item.name;
    if (strnlen(show, frame::NAME_SIZE) >= frame::NAME_SIZE) abort();
    if (!strstr(show, "://") && !text::path_within(show, "/orvela")) abort();
    if (strnlen(settings::settings.homepage, sizeof settings::settings.homepage) >=
        sizeof settings::settings.homepage)
        abort();
    // What was saved loads again to the same slideshow.
    if (chose) {
        char saved[frame::NAME_SIZE];
        strcpy(saved, show);
        if (settings::settings_load() != 0) abort();
        if (strcmp(saved, settings::settings.default_item.name) != 0) abort();
    }
    return 0;
}
