// The I/O floor of `vellumtrack-cli analyze`: for each file named on the command line, the same
// system calls a fast analysis cannot avoid (open, 10 bytes at the start, 3 bytes at size - 128,
// the 128 KB frame-search window, 256 bytes at the first frame, close) and nothing else. The
// analysis is measured against it in bench/analyze-floor.sh.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<unsigned char> window(131072);
    uint64_t sum = 0;
    for (int k = 1; k < argc; ++k) {
        const int fd = open(argv[k], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st
        {
        };
        if (fstat(fd, &st) == 0) {
            unsigned char head[10];
            unsigned char tag[3];
            unsigned char frame[256];
            sum += static_cast<uint64_t>(pread(fd, head, sizeof head, 0));
            if (st.st_size >= 128) {
                sum += static_cast<uint64_t>(pread(fd, tag, sizeof tag, st.st_size - 128));
            }
            sum += static_cast<uint64_t>(pread(fd, window.data(), window.size(), 0));
            sum += static_cast<uint64_t>(pread(fd, frame, sizeof frame, 0));
        }
        close(fd);
    }
    // The total keeps the reads from being optimised away and shows that the files were there.
    std::printf("%llu bytes\n", static_cast<unsigned long long>(sum));
    return 0;
}
