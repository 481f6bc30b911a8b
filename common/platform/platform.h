// Host services for every program of the toolchain: files and file names,
// console, signals, clock, environment and process facts. Nothing outside this
// folder calls the C library's file, environment or signal functions directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// ---- names.cpp: file names as the tools show and compare them ----

// Upper-cased copy of a name (ASCII letters only).
std::string upper_name(const std::string &name);
// True for '\' and '/', the two directory separators.
bool is_dir_sep(char c);
// Maps the old device spellings (":CI:", ":CO:" to "CON", ":LP:" to "PRN",
// ":BB:" to "NUL") and removes one trailing ':' from any other name.
std::string map_device_name(const std::string &name);
// True when the name (without directory, any letter case) is a device name:
// CON, PRN, NUL, AUX, COM1..COM9, LPT1..LPT9.
bool is_device_name(const std::string &name);
// Replaces the extension of a name, or appends one. The new extension takes
// the letter case of the name it comes from: "prog.a66" gives "prog.lst",
// "PROG.SRC" gives "PROG.LST". A '.' in a directory part or in the very first
// position does not start an extension.
std::string replace_extension(const std::string &name, const std::string &ext_upper);
// The directory part of a name up to and including its last '\', '/' or ':',
// or "" when it has none.
std::string dir_part(const std::string &name);

// ---- files.cpp: opening, reading, writing, deleting ----

// Resolves an input name for the host file system: '\' becomes '/', and when
// the name as written does not exist each path component is matched against
// its directory without regard to letter case. Returns the host path to open
// (the converted name itself when nothing matches).
std::string resolve_input(const std::string &name);
// Opens an existing file for binary reading (after resolve_input); nullptr on failure.
// "CON" reads standard input.
FILE *open_input(const std::string &name);
// True when the name refers to a character device, a directory or anything
// else that is not an ordinary file (after resolve_input). Device names count.
bool is_not_regular_file(const std::string &name);
bool file_exists(const std::string &name);
// Creates (truncating) a file for binary writing. "CON" is standard output,
// "NUL" (and "PRN") discard. nullptr on failure.
FILE *create_output(const std::string &name);
// Closes a stream from open_input/create_output; standard streams stay open.
// Returns false when buffered output could not be written.
bool close_file(FILE *f);
bool remove_file(const std::string &name);
// Modification time of a file in seconds since the epoch, 0 when unknown.
int64_t file_mtime(const std::string &name);
// Creates a new empty file in dir whose name starts with prefix and did not
// exist before; returns its name, or "" when none could be made.
std::string make_temp_file(const std::string &dir, const std::string &prefix);

// Text output: lines end with CR LF in every text file the tools write.
// Writes text, turning each "\n" into "\r\n". Returns false on a write error.
bool write_text(FILE *f, const char *text, size_t len);
bool write_text(FILE *f, const std::string &text);
// Appends text to out with each "\n" turned into "\r\n", for a writer that
// gathers its output and writes it with write_bytes.
void append_text(std::string &out, const char *text, size_t len);

// ---- binary.cpp: binary file access (object module reader and writer, dumps) ----

// Size of an open file in bytes; false when it cannot be told (pipe, terminal).
bool stream_size(FILE *f, uint64_t *size);
// Reads up to n bytes at file position pos; *got is the number read. False on
// a seek or read error.
bool read_at(FILE *f, uint64_t pos, uint8_t *buf, size_t n, size_t *got);
// Writes n bytes at the current position. False on a write error.
bool write_bytes(FILE *f, const void *data, size_t n);
// Writes n bytes at position pos, then returns to the end of the file.
bool write_at(FILE *f, uint64_t pos, const void *data, size_t n);

// ---- memory.cpp: large blocks ----

// A zero-filled block of bytes taken from the host in whole pages (large
// pages where offered); nullptr when there is no memory. Meant for blocks of
// a megabyte or more.
void *alloc_block(size_t bytes);
// Gives back a block from alloc_block; bytes is the size it was asked with.
void free_block(void *block, size_t bytes);
// The first bytes of an open file mapped read-only into memory (for a file
// the program wrote itself and nobody else changes); nullptr when it cannot
// be mapped. unmap_stream gives the mapping back.
const char *map_stream(FILE *f, size_t bytes);
void unmap_stream(const char *data, size_t bytes);

// ---- host.cpp: console, environment, process, clock, signals ----

bool is_terminal(FILE *f);
// Value of an environment variable; found is set to false when it is unset.
std::string get_env(const char *name, bool *found);
std::string current_dir();
// Full path of the running program, "" when unknown.
std::string program_path();
unsigned long process_id();
// The clock the tools print and store: SOURCE_DATE_EPOCH when it is set to a
// number (so that builds are reproducible), else the current time.
int64_t now_seconds();
// Broken-down local time of now_seconds() (UTC when SOURCE_DATE_EPOCH is set).
struct tm now_local();
// Installs fn as the handler of the console interrupt (Ctrl-C, SIGINT).
void install_interrupt_handler(void (*fn)(int));
// Ignores further console interrupts (called first thing by a handler).
void ignore_interrupts();
// Ends the process at once with the exit code (for the interrupt handler).
[[noreturn]] void exit_now(int code);

// ---- replace.cpp: replacing files through a temporary name ----

// Identity of an existing file (device and inode), to tell that two names
// are one file.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId &) const = default;
};
// False when the name (after resolve_input) does not exist.
bool file_identity(const std::string &name, FileId *id);
// Renames a file over another in one step; both are host paths as
// resolve_input and make_temp_file give them.
bool rename_file(const std::string &from, const std::string &to);
// Gives the file the permission bits of the file like, or those of a newly
// created file when like does not exist (host paths).
bool set_output_mode(const std::string &name, const std::string &like);
// For a signal handler: removes a file by its host path and writes a text
// to standard error, with nothing but system calls.
void remove_file_now(const char *host_path);
void note_now(const char *text);
// Installs fn for SIGINT, SIGTERM and SIGHUP, which end a run alike.
void install_stop_handler(void (*fn)(int));
// Ignores those signals (called first thing by the handler).
void ignore_stops();
