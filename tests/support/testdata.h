// Where the tests find their pictures.
//
// The few small public test images live in the project (tests/data). The large corpora of
// broken files live outside it, beside the team's checkouts and in CI; a user's clone has
// none, so the tests that sweep them ask shared_testdata() and skip when it is empty.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace testdata {

// The project's own test images: tests/data.
inline std::string project_dir() {
    return ORVELA_SOURCE_DIR "/tests/data";
}

// The shared corpora: ORVELA_TESTDATA, or ../shared/testdata beside the project when it is
// unset; "" when that names no directory.
inline std::string shared_dir() {
    const char* env = std::getenv("ORVELA_TESTDATA");
    std::string dir = env && *env ? env : ORVELA_SOURCE_DIR "/../shared/testdata";
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

// The reason a corpus test gives when it skips.
inline std::string shared_missing_reason() {
    return "the shared test corpora are not here: set ORVELA_TESTDATA to their directory "
           "(default ../shared/testdata beside the project)";
}

} // namespace testdata
