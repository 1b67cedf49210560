/*
 * Writes a plain-text crash dump from the crash filter using file descriptors, fixed stack buffers
 * and raw system calls rather than stdio streams or directory streams. platform_crash_write_dump
 * opens the file and writes each section in the fixed order of the layout below. Its helpers all
 * share one Output. Formatted lines go through put, which formats into a 512-byte stack buffer and
 * loops on write. Any failed write sets the Output's failed flag, and the entry point reports that
 * together with the close result; a cut-short dump still leaves its partial text in the file.
 */
#include "platform/crash/platform_crash.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// Layout of the dump (text, one item per line):
//
//   halyard crash dump 1
//   signal <number> <name> code <si_code> address 0x<fault address>
//   registers
//    <name> 0x<value>                       (one per register)
//   backtrace
//    #<n> 0x<address> <module>+0x<offset>   (offset from the module base)
//   modules
//    0x<base> <module>
//   threads
//    <thread id> <name>
//   memory map
//   <the lines of /proc/self/maps>
//   end

namespace {

// Frames captured by backtrace; any deeper frames of the crashed thread are dropped.
constexpr int kBacktraceFrames = 64;
// Longest formatted line. put cuts longer output to 511 bytes, so an overlong module path loses
// its tail and its newline.
constexpr size_t kLineBytes = 512;
// Owner read and write only. It applies only when the file is created; truncating an existing file
// keeps that file's mode.
constexpr mode_t kDumpFileMode = 0600;

// The dump's descriptor plus a failure flag. Once set, the flag is never cleared, and later writes
// are still attempted.
struct Output {
    int descriptor;
    bool failed;
};

// Lets the compiler check every put's arguments against its format (argument 2), with the variadic
// arguments starting at 3.
void put(Output *output, const char *format, ...) __attribute__((format(printf, 2, 3)));

void put(Output *output, const char *format, ...)
{
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it would have written. A negative value means a formatting
    // error: the line is skipped without marking failure.
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    // Clamp to what was actually stored. A 700-character result in the 512-byte buffer leaves 511
    // characters plus the terminator, so 511 are written.
    if (static_cast<size_t>(length) >= sizeof line)
        length = sizeof line - 1;
    const char *data = line;
    // write may take fewer bytes than asked, so loop, advancing data until the line is out. A zero
    // or negative return marks failure and gives up the rest of the line.
    while (length > 0) {
        const ssize_t written = write(output->descriptor, data, static_cast<size_t>(length));
        if (written <= 0) {
            output->failed = true;
            return;
        }
        data += written;
        length -= static_cast<int>(written);
    }
}

// Streams a file into the dump in 4 KiB chunks. A file that cannot be opened is left out silently,
// and a read error just ends the copy. Only a short write sets failed; unlike put, it does not
// retry the remainder.
void copyFile(Output *output, const char *path)
{
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0) {
        if (write(output->descriptor, buffer, static_cast<size_t>(got)) != got) {
            output->failed = true;
            break;
        }
    }
    close(descriptor);
}

// The "registers" header is always written. Register lines follow only when a context is given;
// they are read from the ucontext_t's saved machine state. Other architectures get the header
// alone.
void writeRegisters(Output *output, const void *context)
{
    put(output, "registers\n");
    if (context == nullptr)
        return;
    const ucontext_t *machine = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    // x86-64 register names paired with their gregs indices, printed in this order as 16-digit hex
    // values.
    static const struct {
        const char *name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
    };
    for (const auto &entry : kRegisters)
        put(output, " %s 0x%016llx\n", entry.name,
            static_cast<unsigned long long>(machine->uc_mcontext.gregs[entry.index]));
#elif defined(__aarch64__)
    put(output, " pc 0x%016llx\n", static_cast<unsigned long long>(machine->uc_mcontext.pc));
    put(output, " sp 0x%016llx\n", static_cast<unsigned long long>(machine->uc_mcontext.sp));
    // On AArch64, pc and sp come first, then x0 to x30 from regs.
    for (int i = 0; i < 31; ++i)
        put(output, " x%d 0x%016llx\n", i, static_cast<unsigned long long>(machine->uc_mcontext.regs[i]));
#else
    (void)machine;
#endif
}

// dladdr finds the loaded object that contains the address. The offset is the address minus that
// object's load base: 0x7f12a0004a30 in an object based at 0x7f12a0000000 prints "+0x4a30".
// Without a match, the frame prints "?".
void writeAddress(Output *output, int index, void *address)
{
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
        put(output, " #%d %p %s+0x%llx\n", index, address, info.dli_fname, static_cast<unsigned long long>(offset));
    } else {
        put(output, " #%d %p ?\n", index, address);
    }
}

// dl_iterate_phdr callback: one line per loaded object with its load address. An empty name, which
// the main program has, prints as "(program)". Returning 0 keeps the iteration going over every
// object.
int writeModule(dl_phdr_info *info, size_t, void *user)
{
    Output *output = static_cast<Output *>(user);
    const char *name = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : "(program)";
    put(output, " 0x%llx %s\n", static_cast<unsigned long long>(info->dlpi_addr), name);
    return 0;
}

// The entries of /proc/self/task read with getdents64: opendir would take
// memory from a heap the crash may have broken.
struct LinuxDirent64 {
    uint64_t inode;
    int64_t offset;
    // Size of this whole record in bytes; the loop steps by it to the next entry.
    unsigned short length;
    unsigned char type;
    // The NUL-terminated name runs past the struct's end, inside the record's length.
    char name[1];
};

// Lists each thread id under /proc/self/task with its comm name. If the directory cannot be
// opened, only the header is written.
void writeThreads(Output *output)
{
    put(output, "threads\n");
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return;
    // Records are read in place through the struct cast, whose 64-bit fields need 8-byte
    // alignment.
    alignas(8) char entries[4096];
    long got;
    // Each call fills the buffer with whole records and returns their byte count. Both 0 (end) and
    // a negative return (error) end the loop.
    while ((got = syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            const LinuxDirent64 *entry = reinterpret_cast<const LinuxDirent64 *>(entries + at);
            at += entry->length;
            // Skips "." and ".."; thread ids are all digits, so none is lost.
            if (entry->name[0] == '.')
                continue;
            // Room for the fixed parts of the path plus a 255-byte entry name and its terminator.
            char path[sizeof "/proc/self/task//comm" + 256];
            snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->name);
            char name[64] = "";
            const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
            if (descriptor >= 0) {
                // At most 63 bytes, leaving room for the terminator. A failed read (-1) or an
                // empty read stores the terminator at index 0, giving an empty name.
                const ssize_t read_bytes = read(descriptor, name, sizeof name - 1);
                name[read_bytes > 0 ? read_bytes : 0] = '\0';
                close(descriptor);
            }
            const size_t length = strlen(name);
            // comm ends in a newline; strip it so the name stays on the thread's line.
            if (length > 0 && name[length - 1] == '\n')
                name[length - 1] = '\0';
            put(output, " %s %s\n", entry->name, name);
        }
    }
    close(tasks);
}

} // namespace

bool platform_crash_write_dump(const char *path, int signalNumber, const siginfo_t *info, const void *context)
{
    Output output{open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDumpFileMode), false};
    if (output.descriptor < 0)
        return false;
    put(&output, "halyard crash dump 1\n");
    // sigabbrev_np gives the name without "SIG" ("SEGV" for SIGSEGV), or null for an unknown
    // number. Zero and negative numbers are not looked up and print "SIG?".
    const char *name = signalNumber > 0 ? sigabbrev_np(signalNumber) : nullptr;
    put(&output, "signal %d SIG%s code %d address %p\n", signalNumber, name ? name : "?", info ? info->si_code : 0,
        info ? info->si_addr : nullptr);
    writeRegisters(&output, context);
    put(&output, "backtrace\n");
    void *frames[kBacktraceFrames];
    // Walks the calling thread's own stack, so the first frames are this function and the crash
    // handler, before the code that failed.
    const int count = backtrace(frames, kBacktraceFrames);
    for (int i = 0; i < count; ++i)
        writeAddress(&output, i, frames[i]);
    put(&output, "modules\n");
    dl_iterate_phdr(writeModule, &output);
    writeThreads(&output);
    put(&output, "memory map\n");
    copyFile(&output, "/proc/self/maps");
    put(&output, "end\n");
    // Success needs every write and the close to succeed; the file is kept either way.
    const bool ok = !output.failed;
    return close(output.descriptor) == 0 && ok;
}
