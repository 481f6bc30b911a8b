// The statement dispatcher: the first tokens of a line select the label,
// directive or instruction handler; the helpers the handlers share; the pass
// hooks the driver calls.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

// Runs one line of tokens at a time: the first token, or the second when the line opens with a
// name, picks the handler, and the returned action tells the caller which macro work is due.
// Handlers share the cursor g_tok_pos and should leave it at the end of the line, or pass 1
// reports the rest as a syntax error. Labels are defined in pass 1 and recognised later by
// statement number. core_reset_run starts a run, core_prepare_pass a pass.
ModuleInfo g_mod;

namespace {

struct StatementState {
  uint32_t number = 0; // statement number within the pass
  bool failed = false;
  // Set by the first pass 2 run and cleared only by core_reset_run, so repeated pass 2 runs skip
  // the symbol preparation.
  bool symbols_prepared = false;
};
StatementState g_st;

bool is_macro_start(uint16_t c) { return c == TK_REPT || c == TK_IRP || c == TK_IRPC; }

int macro_action_of(uint16_t c) {
  switch (c) {
  case TK_REPT:
    return MA_REPT;
  case TK_IRP:
    return MA_IRP;
  case TK_IRPC:
    return MA_IRPC;
  default:
    return MA_NONE;
  }
}

bool is_instruction_start(uint16_t c) {
  return c == TK_MNEMONIC || c == TK_MINUS_USR0 || c == TK_MINUS_USR1 || c == TK_REPEAT;
}

// The storage directives, with the name token at index name (-1 when the
// line has none of its own: after a label or standing alone).
bool run_data_directive(uint16_t c, int name, int d) {
  switch (c) {
  case TK_DB:
  case TK_DW:
  case TK_DD:
  case TK_DF32:
  case TK_DF64:
  case TK_DBPTR:
  case TK_DPPTR:
  case TK_DSPTR:
    do_data(name, d);
    return true;
  case TK_DS:
  case TK_DSB:
  case TK_DSW:
  case TK_DSD:
  case TK_DBIT:
    do_storage(name, d);
    return true;
  case TK_ICBIT:
  case TK_ISBIT:
    do_bitdef(name, d);
    return true;
  default:
    return false;
  }
}

void run_instruction(int m) {
  Token *t = &g_tokens[m];
  Section *s = cur_section();
  if (!s) {
    stmt_error(t, MSG_NO_CURRENTLY_ACTIVE_SECTION);
    skip_to_end_of_line();
    return;
  }
  // Instructions need an open procedure and a section that is neither bit nor data.
  if (s->type == SECT_BIT || s->type == SECT_DATA || !cur_procedure()) {
    stmt_error(t, MSG_KEYWORD_NOT_ALLOWED_IN_CURRENT);
    skip_to_end_of_line();
    return;
  }
  if (in_final_pass())
    emit_begin(4);
  g_tok_pos = m;
  assemble_instruction(m);
  // Moves the cursor to the end whatever the assembler left, so the dispatcher's check for
  // leftover tokens does not fire after an instruction.
  skip_to_end_of_line();
}

// A line that starts with a name: the second token defines it.
bool run_named(int d) {
  uint16_t c = g_tokens[d].code;
  switch (c) {
  case TK_SECTION:
    do_section(d);
    return true;
  case TK_ENDS:
    do_ends(d);
    return true;
  case TK_PROC:
    do_proc(d);
    return true;
  case TK_ENDP:
    do_endp(d);
    return true;
  case TK_CGROUP:
  case TK_DGROUP:
    do_group(d);
    return true;
  case TK_REGDEF:
    do_regdef(0, d);
    return true;
  case TK_LABEL_DIR:
    do_label_dir(0, d);
    return true;
  case TK_EQU:
  case TK_SET:
    do_equ_set(0, d);
    return true;
  case TK_BIT:
    do_bit(0, d);
    return true;
  case TK_LIT:
    do_lit(0, d);
    return true;
  case TK_DEFA:
    do_defa(0, d);
    return true;
  case TK_DEFB:
    do_defb(0, d);
    return true;
  case TK_DEFR:
    do_defr(0, d);
    return true;
  default:
    return run_data_directive(c, 0, d);
  }
}

bool run_plain(uint16_t c) {
  switch (c) {
  case TK_ASSUME:
    do_assume(0);
    return true;
  case TK_REGDEF:
    do_regdef(-1, 0);
    return true;
  case TK_END:
    do_end(0);
    return true;
  case TK_NAME:
    do_name_dir(0);
    return true;
  case TK_PECDEF:
    do_pecdef(0);
    return true;
  case TK_SSKDEF:
    do_sskdef(0);
    return true;
  // Accepted without effect: its operands are skipped unread.
  case TK_TYPEDEC:
    skip_to_end_of_line();
    return true;
  case TK_EVEN:
  case TK_ALIGN:
    do_align_dir(0);
    return true;
  case TK_ORG:
    do_org(0);
    return true;
  case TK_EXTRN:
    do_extrn(0);
    return true;
  case TK_PUBLIC:
  case TK_GLOBAL:
    do_public(0);
    return true;
  default:
    return run_data_directive(c, -1, 0);
  }
}

} // namespace

// ---- helpers ----

Token *cur_token() {
  if (g_tok_pos >= g_token_count)
    g_tok_pos = g_token_count > 0 ? g_token_count - 1 : 0;
  return &g_tokens[g_tok_pos];
}
bool at_end_of_line() { return cur_token()->code == TK_EOL; }
bool at_end_of_operand() { return at_end_of_line() || cur_token()->code == TK_COMMA; }
// Stops at the last token even if that is not an end-of-line token.
void skip_to_end_of_line() {
  while (g_tok_pos < g_token_count - 1 && g_tokens[g_tok_pos].code != TK_EOL)
    g_tok_pos++;
}

// The first call looks the name up and binds the symbol to the token; later calls return it
// without another lookup. Tokens other than names and labels give null, which callers have to
// handle.
Symbol *token_symbol(Token *t) {
  if (!t || (t->code != TK_IDENT && t->code != TK_LABEL))
    return nullptr;
  if (t->bound)
    return t->v.sym;
  if (!t->v.text)
    return nullptr;
  Symbol *s = lookup_symbol(*t->v.text, true);
  t->v.sym = s;
  t->bound = true;
  return s;
}

// Warnings carry MSG_WARN in the number and do not mark the statement as failed. Without a token
// the message goes to the first one of the line.
void stmt_error(Token *t, uint16_t msg) {
  if (!t)
    t = &g_tokens[0];
  report(t, msg);
  if (!(msg & MSG_WARN))
    g_st.failed = true;
}

bool stmt_failed() { return g_st.failed; }
bool in_pass1() { return g_run.pass == PASS_1; }
bool in_final_pass() { return g_run.pass == PASS_FINAL; }
uint32_t statement_number() { return g_st.number; }

void mark_defined(Symbol *s, Token *tok) {
  if (!s)
    return;
  // Only pass 2 records the definition, so callers can use this in any pass.
  if (g_run.pass == PASS_2) {
    s->flags |= SF_DEFINED2;
    if (g_ctl.xref)
      add_xref(s, g_cur.listing_line, true);
  }
  (void)tok;
}

bool define_at_location(Token *name_tok, uint16_t kind, uint8_t type) {
  Symbol *s = token_symbol(name_tok);
  Section *sec = cur_section();
  if (!s)
    return false;
  if (!sec) {
    stmt_error(name_tok, MSG_NO_CURRENTLY_ACTIVE_SECTION);
    return false;
  }
  if (in_pass1()) {
    if (s->kind != 0 || (s->flags & SF_DEFINED)) {
      stmt_error(name_tok, MSG_SYMBOL_REDEFINITION);
      s->flags |= SF_REDEFINED;
      return false;
    }
    s->kind = kind;
    s->type = type;
    s->section = sec;
    s->value = sec->loc;
    s->flags |= SF_DEFINED | SF_BITSCALED;
    s->def_stmt = statement_number();
    s->def_line = g_cur.listing_line;
    if (Procedure *p = cur_procedure())
      s->proc_number = p->number;
    // New symbols go to the front, so the section's list runs from the newest to the oldest.
    s->next_in_section = sec->first_symbol;
    sec->first_symbol = s;
    return true;
  }
  // If a label is defined in statement 5 and again in statement 9, pass 1 keeps 5, and statement 9
  // is turned away here in later passes. This works only while statements are numbered alike in
  // each pass.
  if (s->def_stmt != statement_number() || !(s->flags & SF_DEFINED))
    return false; // not the defining statement (refused in pass 1)
  // Taken again in each pass, since the location may have moved since the last one.
  s->value = sec->loc;
  mark_defined(s, name_tok);
  return true;
}

void define_label(Token *t) {
  Section *sec = cur_section();
  if (!sec) {
    stmt_error(t, MSG_NO_CURRENTLY_ACTIVE_SECTION);
    return;
  }
  // The section decides what a label is: a bit in a bit section, a near label in code, a byte
  // elsewhere.
  uint8_t type = sec->type == SECT_BIT ? TY_BIT : sec->type == SECT_CODE ? TY_NEAR : TY_BYTE;
  uint16_t kind = sec->type == SECT_BIT ? BITSYM : SYMSYM;
  define_at_location(t, kind, type);
  if (in_final_pass())
    list_location();
}

// ---- the dispatcher ----

// The first and the last step of every statement, the dispatcher's and a
// line shortcut's alike (asm/core/replay.cpp).
void begin_statement() {
  g_st.number++;
  g_st.failed = false;
  expr_begin_statement();
}

void end_statement() {
  if (in_final_pass())
    emit_end_statement();
}

// Keeps the numbering in step for statements that do not go through begin_statement; def_stmt
// comparisons depend on it.
void count_statements(uint32_t count) { g_st.number += count; }

static int dispatch_tokens() {
  g_tok_pos = 0;
  if (g_token_count <= 0)
    return MA_NONE;
  Token *t0 = &g_tokens[0];
  uint16_t c0 = t0->code;
  // A missing second token reads as the end of the line.
  uint16_t c1 = g_token_count > 1 ? g_tokens[1].code : (uint16_t)TK_EOL;
  int action = MA_NONE;
  bool handled = true;
  if (c0 == TK_EOL) {
    return MA_NONE;
  } else if (c0 == TK_MACRO_NAME && c1 == TK_MACRO) {
    return MA_DEFINE; // a redefinition; the macro engine reports it
  } else if (c0 == TK_MACRO_NAME) {
    return MA_CALL;
  } else if (is_macro_start(c0)) {
    return macro_action_of(c0);
  } else if (c0 == TK_EXITM) {
    return MA_EXITM;
  } else if (c0 == TK_IDENT && c1 == TK_MACRO) {
    return MA_DEFINE;
  } else if (c0 == TK_LABEL) {
    // The label is defined before the rest of the line runs, so it gets the location ahead of any
    // data or code that follows it.
    define_label(t0);
    g_tok_pos = 1;
    if (c1 == TK_EOL) {
    } else if (c1 == TK_MACRO_NAME) {
      action = MA_CALL;
      skip_to_end_of_line();
    } else if (is_macro_start(c1)) {
      action = macro_action_of(c1);
      skip_to_end_of_line();
    } else if (is_instruction_start(c1)) {
      run_instruction(1);
    } else if (!run_data_directive(c1, -1, 1)) {
      stmt_error(&g_tokens[1], MSG_SYNTAX_ERROR);
      skip_to_end_of_line();
    }
  } else if (is_instruction_start(c0)) {
    run_instruction(0);
  } else if (c0 == TK_IDENT) {
    if (!run_named(1)) {
      // Reported in pass 1 only, so an unknown line gives one error, not one per pass. In pass 2
      // the name is still entered as a reference.
      if (in_pass1())
        stmt_error(g_tokens[1].code == TK_EOL ? t0 : &g_tokens[1], MSG_SYNTAX_ERROR);
      else if (g_run.pass == PASS_2 && g_ctl.xref)
        add_xref(token_symbol(t0), g_cur.listing_line, false);
      skip_to_end_of_line();
      handled = false;
    }
  } else if (!run_plain(c0)) {
    if (in_pass1())
      stmt_error(t0, MSG_SYNTAX_ERROR);
    skip_to_end_of_line();
    handled = false;
  }
  // Catches tokens a handler did not consume. Lines with macro work or an error reported above are
  // left out.
  if (handled && in_pass1() && action == MA_NONE && g_tok_pos < g_token_count &&
      g_tokens[g_tok_pos].code != TK_EOL)
    stmt_error(&g_tokens[g_tok_pos], MSG_SYNTAX_ERROR);
  return action;
}

int dispatch_statement() {
  begin_statement();
  int action = dispatch_tokens();
  end_statement();
  return action;
}

// ---- pass hooks ----

void core_reset_run() {
  reset_symbols();
  reset_sections();
  reset_procs();
  reset_expr();
  g_mod = ModuleInfo{};
  // Has to follow the reset of g_mod, which would wipe the name.
  g_mod.name = g_lst.module_name;
  g_st = StatementState{};
  reset_instructions_for_pass();
  emit_prepare_pass(PASS_1);
  set_xref_recording(false);
  reset_symbol_listing();
  ow_reset();
}

void core_prepare_pass(int pass) {
  g_st.number = 0;
  // Cleared at each start of pass 2, so afterwards the flag speaks for that run alone.
  if (pass == PASS_2)
    g_run.changed = false;
  // The emit flags and cross-reference lists are decided once, before the
  // first pass 2 run.
  set_xref_recording(false);
  if (pass == PASS_2 && !g_st.symbols_prepared) {
    prepare_symbols_for_pass2();
    g_st.symbols_prepared = true;
    // Recording is on only for the first pass 2 run; the call above turns it off for any other
    // pass, so repeats add no second set of references.
    set_xref_recording(true);
  }
  sections_prepare_pass(pass);
  procs_prepare_pass(pass);
  emit_prepare_pass(pass);
  reset_instructions_for_pass();
}

void core_set_mode(uint8_t mode) {
  // The full set needs both the MOD166 mode and the absence of the nomod166 control.
  bool full = mode == MODE_MOD166 && !g_ctl.nomod166;
  load_predefined(mode, full);
}

// The core's tables live until the next run resets them.
void core_release() {}
