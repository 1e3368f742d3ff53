#include "EchoSeccomp.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

// The calls are numbered per processor; a filter for one is checked against
// the architecture the kernel reports, so that a call made through another
// calling convention (i386's on x86-64) is never taken for an allowed one.
#if defined(__x86_64__)
constexpr uint32_t Arch = AUDIT_ARCH_X86_64;
constexpr uint32_t X32Bit = 0x40000000; // x32's calls share the architecture
#elif defined(__aarch64__)
constexpr uint32_t Arch = AUDIT_ARCH_AARCH64;
constexpr uint32_t X32Bit = 0;
#else
constexpr uint32_t Arch = 0;
constexpr uint32_t X32Bit = 0;
#endif

// What the request loop and its ending need, and nothing else; the reasons
// are in docs/latency.md too.
constexpr uint32_t Allowed[] = {
    SYS_recvfrom, // recv: a request on the channel; recvfrom: a reply on a raw socket
    SYS_sendto,   // send: the hello and each answer; sendto: an echo request on a raw socket
#ifdef SYS_poll
    SYS_poll, // waiting for a reply, the pace or the channel's hang-up (ppoll on arm64)
#endif
    SYS_ppoll,
    SYS_clock_gettime,   // the monotonic clock where the vDSO cannot read it
    SYS_restart_syscall, // a poll resumed after the helper was stopped and continued
    SYS_exit_group,      // the end, when the program hangs up or a call fails
};

constexpr uint32_t WriteOnlyTo = 2; // write: the one line of a failure, on standard error

#define SECCOMP_DATA(field) uint32_t(offsetof(seccomp_data, field))

constexpr bool Restricted = Arch != 0 && SETTINGTOOL_ECHO_SECCOMP;

} // namespace

bool RestrictSystemCalls()
{
    if (!Restricted)
        return true;
    constexpr size_t count = sizeof Allowed / sizeof Allowed[0];
    // 5 to check the architecture and load the number, 2 per call, 4 for write, 2 to end.
    sock_filter program[5 + 2 * count + 4 + 2];
    size_t n = 0;
    auto add = [&](sock_filter f) { program[n++] = f; };
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SECCOMP_DATA(arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Arch, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SECCOMP_DATA(nr)));
    add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, X32Bit ? X32Bit : 0xFFFFFFFF, uint8_t(2 * count + 4), 0));
    for (const uint32_t call : Allowed) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SECCOMP_DATA(args[0])));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, WriteOnlyTo, 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    const sock_fprog filter{uint16_t(n), program};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}
