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
// number (so that builds are reproducible; a value beyond 32 bits counts as
// the last second 32 bits hold), else the current time.
int64_t now_seconds();
// Broken-down local time of now_seconds() (UTC when SOURCE_DATE_EPOCH is set).
struct tm now_local();
// Installs fn as the handler of the console interrupt (Ctrl-C, SIGINT).
void install_interrupt_handler(void (*fn)(int));
// Ignores further console interrupts (called first thing by a handler).
void ignore_interrupts();
// Ends the process at once with the exit code (for the interrupt handler).
[[noreturn]] void exit_now(int code);

// ---- prefix_map.cpp: BUILD_PATH_PREFIX_MAP (reproducible path prefixes) ----

// One pair of the map: a path starting with src is recorded as dst and the rest.
struct PrefixMapPair {
  std::string dst, src;
};
// Decodes a BUILD_PATH_PREFIX_MAP value: "dst=src" pairs separated by ':',
// with "%." for ':', "%+" for '=' and "%#" for '%' in either part; empty
// pairs are skipped. False (and *map left empty) when the value is malformed:
// a pair without exactly one '=', or a '%' not followed by '.', '+' or '#'.
bool parse_prefix_map(const std::string &value, std::vector<PrefixMapPair> *map);
// The index of the last pair whose src begins the n characters at s, or -1.
// '\' and '/' compare equal; ignore_case compares ASCII letters without
// regard to case (for names already shown upper-cased).
int find_prefix_pair(const std::vector<PrefixMapPair> &map, const char *s, size_t n,
                     bool ignore_case);
// The path with its prefix mapped by the last pair that matches it; the path
// unchanged when none does.
std::string map_path_prefix(const std::vector<PrefixMapPair> &map, const std::string &path,
                            bool ignore_case = false);

// ---- identity.cpp: which file a name or stream is ----

// The device and inode of an ordinary file; known is false for a name that
// names no file, or names a device, pipe or directory. Two names (or
// streams) are the same file exactly when their identities are equal,
// whatever the spelling or letter case of the names.
struct FileId {
  bool known = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
};
FileId file_id(const std::string &name); // after resolve_input
FileId stream_id(FILE *f);
bool same_file(const FileId &a, const FileId &b);
// True when both names (after resolve_input) are one ordinary file.
bool same_file(const std::string &a, const std::string &b);
// True when the name refers to an existing file that is not an ordinary
// file (FIFO, socket, character or block device, directory); a device name
// (CON, NUL, ...) does not count here. Reading such a file could wait
// forever or never end.
bool is_special_file(const std::string &name);
// Opens an output for binary writing without cutting off an existing file
// yet: its old content stays until truncate_output, so that the run can
// still find out that the file is one of its inputs. Same names as
// create_output ("CON", "NUL"); nullptr on failure.
FILE *open_output_kept(const std::string &name);
// Cuts an output from open_output_kept to length 0 and writes from its start.
bool truncate_output(FILE *f);

// ---- signals.cpp: ending a run from outside ----

// Installs fn for the console interrupt (SIGINT) and for the requests to end
// the program (SIGTERM, SIGHUP), which end a run the same way, and ignores
// SIGPIPE, so that writing to a closed pipe is a write error the program
// reports instead of a silent end.
void install_termination_handlers(void (*fn)(int));
// Ignores further interrupts and end requests (called first by the handler).
void ignore_termination_signals();

// ---- replace.cpp: replacing files through a temporary name ----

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
