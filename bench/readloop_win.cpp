// The read limit for the Windows pass of the scan benchmark: reads the file
// from start to end in 1 MiB pieces with ReadFile and does nothing else.
// Prints the number of bytes read.
#include <cstdio>
#include <cstdlib>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage: readloop FILE\n", stderr);
        return 2;
    }
    const HANDLE h =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "readloop: cannot open the file (error %lu)\n", GetLastError());
        return 1;
    }
    const DWORD chunk = 1 << 20;
    char *buffer = static_cast<char *>(std::malloc(chunk));
    unsigned long long total = 0;
    DWORD got = 0;
    while (ReadFile(h, buffer, chunk, &got, nullptr) && got != 0)
        total += got;
    CloseHandle(h);
    std::printf("%llu\n", total);
    return 0;
}
