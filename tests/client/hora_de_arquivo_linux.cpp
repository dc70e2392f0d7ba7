/*
 * Sets the modification time through utimensat; UTIME_OMIT leaves the access time as it was, and a
 * failed call fails the test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/client/hora_de_arquivo.hpp"

namespace vorn::client::dubles {

void MarcarModificacao(const std::filesystem::path& p, const Time& quando) {
    const timespec tempos[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                {.tv_sec = quando.Unix(), .tv_nsec = quando.Nanosecond()}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), tempos, 0), 0) << p;
}

}  // namespace vorn::client::dubles
