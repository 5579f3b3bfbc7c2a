// The remote command file on arbitrary bytes: it is always consumed, a SLIDESHOW it puts in
// force is a URL or lies inside /orvela, and the saved settings still load.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "boot/shared_state.h"
#include "fuzz_root.h"
#include "platform/files.h"
#include "settings/command_file.h"
#include "settings/settings.h"
#include "text/names.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzroot::make_root();
    settings::command_file_wait(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settings::settings_defaults();
    strcpy(settings::settings.default_item.name, "/orvela/start.txt");
    boot::shared_state->restart_requested = 0;
    fuzzroot::put(settings::COMMAND_FILE_PATH, data, size);
    const int32_t chose = settings::remote_commands();
    platform::FileStat st;
    if (platform::file_lstat(settings::COMMAND_FILE_PATH, &st) == 0) abort(); // never read twice
    if ((chose != 0) != (boot::shared_state->restart_requested != 0)) abort();
    const char* show = settings::settings.default_item.name;
    if (strnlen(show, slideshow::NAME_SIZE) >= slideshow::NAME_SIZE) abort();
    if (!strstr(show, "://") && !text::path_within(show, "/orvela")) abort();
    if (strnlen(settings::settings.homepage, sizeof settings::settings.homepage) >=
        sizeof settings::settings.homepage)
        abort();
    // What was saved loads again to the same slideshow.
    if (chose) {
        char saved[slideshow::NAME_SIZE];
        strcpy(saved, show);
        if (settings::settings_load() != 0) abort();
        if (strcmp(saved, settings::settings.default_item.name) != 0) abort();
    }
    return 0;
}
