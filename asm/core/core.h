// The assembler core: symbol table and predefined registers, expressions and
// operands, statements with sections and procedures, data directives,
// instruction encoding, branch sizing, the object writer and the symbol listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Token;

// ---- symbols.cpp: the symbol table ----

struct Symbol; // defined by the symbol table

// Binds a pooled identifier to its symbol entry, entering it when new
// (pass 1 post-processing of the lexer); counts one reference.
Symbol *bind_identifier(const std::string *name);
// Text of a LIT symbol of that (pooled or looked-up) name; nullptr when the
// name is not a LIT symbol.
const std::string *lit_text(std::string_view name);
// True once any LIT symbol exists (the reader skips substitution before).
bool lits_defined();

// ---- pass hooks called by the driver ----

void core_reset_run();                 // per run, before pass 1
void core_prepare_pass(int pass);      // before each pass (2 also clears g_run.changed)
void core_set_mode(uint8_t mode);      // end of the prologue: the processor mode is known
// Hands the current (active, post-processed) statement to the dispatcher;
// returns a macro action (MacroAction of source.h) or 0.
int dispatch_statement();
void core_write_symbol_listing();      // after the final pass
void core_open_object();               // start of the final pass
void core_close_object();              // end of the final pass
void core_release();                   // clean-up
