// Procedures: PROC with its attributes (NEAR, FAR, TASK, INTERRUPT, INTNO,
// MTKTASK, USING), ENDP with the procedure length that drives the repeat
// passes, and the task and interrupt records.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

#include <deque>

namespace {

// The deque owns the procedures. Adding at its end does not move existing elements, so the
// pointers in procs, current and each symbol's proc field stay valid while the list grows.
struct ProcState {
  std::deque<Procedure> store;
  std::vector<Procedure *> procs;
  Procedure *current = nullptr;
  // This flag and interrupt_seen are set and tested in pass 1 only, so a conflict between task and
  // interrupt procedures is reported once.
  bool task_seen = false;
  bool interrupt_seen = false;
};
ProcState g_proc;

// "= number" with a range; returns false after an error (reported).
bool equals_number(int64_t lo, int64_t hi, int64_t *v) {
  if (cur_token()->code != TK_EQ) {
    stmt_error(cur_token(), MSG_SYNTAX_ERROR);
    return false;
  }
  g_tok_pos++;
  Token *t = cur_token();
  Operand op;
  // A USING or PRIORITY clause may follow the number ("INTERRUPT X = 2AH
  // USING BANK", "MTKTASK = 3 PRIORITY = 7"): the number's expression ends
  // before it.
  Token *stop = nullptr;
  uint16_t stop_code = 0;
  for (int i = g_tok_pos; i < g_token_count && g_tokens[i].code != TK_EOL; i++)
    if (g_tokens[i].code == TK_USING || g_tokens[i].code == TK_PRIORITY) {
      stop = &g_tokens[i];
      stop_code = stop->code;
      // Posing as the line end makes parse_operand stop here: in "= 3 PRIORITY = 7" it sees only
      // the 3.
      stop->code = TK_EOL;
      break;
    }
  bool parsed = parse_operand(op, REQ_ABS);
  // The code is restored before the result is looked at, so a failed parse leaves the token line
  // intact too and the caller can still find its USING or PRIORITY.
  if (stop)
    stop->code = stop_code;
  if (!parsed)
    return false;
  // Both limits are allowed values: with 0 and 127, 127 passes and 128 is reported.
  if (op.cvalue < lo || op.cvalue > hi) {
    stmt_error(t, MSG_VALUE_OUT_OF_RANGE);
    return false;
  }
  *v = op.cvalue;
  return true;
}

// The interrupt name of TASK/INTERRUPT/INTNO: [intname] [= trapno | = CACHED].
bool interrupt_name(Procedure *p, bool define) {
  Token *nt = nullptr;
  if (cur_token()->code == TK_IDENT) {
    nt = cur_token();
    g_tok_pos++;
  }
  // Minus one means that no number was given, since 0 is a valid trap number.
  int64_t trap = -1;
  bool cached = false;
  if (cur_token()->code == TK_EQ) {
    // CACHED is recognised in MODV2 mode only. In other modes the token goes to equals_number like
    // any other operand.
    if (g_ctl.mode == MODE_MODV2 && g_tok_pos + 1 < g_token_count &&
        g_tokens[g_tok_pos + 1].code == TK_CACHED) {
      g_tok_pos += 2;
      cached = true;
    } else if (!equals_number(0, 127, &trap)) {
      return false;
    }
  }
  // Passes after the first need only the token position behind the clause. Going on would find the
  // name already defined and report a redefinition.
  if (!define)
    return true;
  if (cached) {
    p->cached = true;
    // 131 lies above the 0 to 127 that equals_number accepts here, so it cannot coincide with a
    // trap number from the source.
    p->trap = 131;
  } else if (trap >= 0) {
    p->trap = (uint16_t)trap;
  }
  if (nt) {
    Symbol *s = token_symbol(nt);
    if (s->kind != 0 || (s->flags & SF_DEFINED)) {
      stmt_error(nt, MSG_SYMBOL_REDEFINITION);
      return false;
    }
    s->type = TY_INTNO;
    s->flags |= SF_DEFINED;
    s->def_stmt = statement_number();
    // A name with a number becomes a global with that value. Without one, or with CACHED, it
    // becomes an external whose number is not known here.
    if (trap >= 0) {
      s->kind = SYMSYM;
      s->value = (uint64_t)trap;
      s->flags |= SF_INTNO_NUM | SF_GLOBAL;
      g_mod.globals.push_back(s);
    } else {
      s->kind = EXTSYM;
      g_mod.externs.push_back(s);
      // Taken after the push, so external indices start at 1.
      s->index = (uint16_t)g_mod.externs.size();
    }
    p->int_name = s;
  }
  return true;
}

} // namespace

Procedure *cur_procedure() { return g_proc.current; }
const std::vector<Procedure *> &all_procedures() { return g_proc.procs; }
// The length is in bytes as last measured by do_endp; a null procedure counts as 0.
uint32_t procedure_length(const Procedure *p) { return p ? p->length : 0; }

// Pass 1 creates the Procedure and fills in its attributes. Later passes find it again through the
// symbol, parse the same attributes to move over the tokens, and update only the symbol's address.
void do_proc(int d) {
  Token *name_tok = &g_tokens[0];
  Token *dir = &g_tokens[d];
  g_tok_pos = d + 1;
  Section *sec = cur_section();
  if (!sec) {
    stmt_error(dir, MSG_NO_CURRENTLY_ACTIVE_SECTION);
    skip_to_end_of_line();
    return;
  }
  if (sec->type != SECT_CODE) {
    skip_to_end_of_line();
    return;
  }
  if (g_proc.current) {
    stmt_error(dir, MSG_CAN_T_NEST_PROCEDURES);
    skip_to_end_of_line();
    return;
  }
  Symbol *sym = token_symbol(name_tok);
  bool pass1 = in_pass1();
  Procedure *p = nullptr;
  if (!pass1) {
    // A later pass accepts only the PROC that pass 1 accepted. A second PROC of the same name
    // finds the first one's record, but its statement number differs from def_stmt, so it is
    // passed over without another message. Statement numbers must therefore be the same in every
    // pass.
    if (!(sym->flags & SF_PROC) || !sym->proc || sym->def_stmt != statement_number()) {
      skip_to_end_of_line();
      return;
    }
    p = sym->proc;
  } else {
    if (sym->kind != 0 || (sym->flags & SF_DEFINED)) {
      stmt_error(name_tok, MSG_SYMBOL_REDEFINITION);
      sym->flags |= SF_REDEFINED;
      skip_to_end_of_line();
      return;
    }
    g_proc.store.emplace_back();
    p = &g_proc.store.back();
    p->sym = sym;
    // Read before the push, so the first procedure gets number 1.
    p->number = (uint16_t)(g_proc.procs.size() + 1);
    g_proc.procs.push_back(p);
  }
  // A REGUSE given for this name is taken over by the procedure (in every
  // pass: the REGUSE line may come after the procedure).
  if (RegUse *u = find_reguse(*sym->name))
    u->taken = true;
  uint8_t type = TY_NEAR;
  uint8_t kind = PK_PLAIN;
  RegBank *bank = nullptr;
  bool ok = true;
  Token *t = cur_token();
  switch (t->code) {
  case TK_NEAR:
    g_tok_pos++;
    break;
  case TK_FAR:
    type = TY_FAR;
    g_tok_pos++;
    break;
  case TK_TASK: {
    type = TY_IFAR;
    kind = PK_TASK;
    g_tok_pos++;
    if (pass1) {
      if (g_proc.task_seen) {
        stmt_error(t, MSG_MORE_THAN_ONE_TASK_IN);
        ok = false;
      } else if (g_proc.interrupt_seen) {
        stmt_error(t, MSG_CAN_T_HAVE_TASK_AND);
        ok = false;
      }
      g_proc.task_seen = true;
    }
    // An identifier followed by '=' is the interrupt name, not the task name. "TASK T1 INTNO X =
    // 5" takes T1 here, while "TASK X = 5" leaves X to interrupt_name.
    if (cur_token()->code == TK_IDENT && g_tokens[g_tok_pos + 1].code != TK_EQ) {
      Token *tn = cur_token();
      g_tok_pos++;
      if (pass1 && ok) {
        Symbol *ts = token_symbol(tn);
        p->task_name = ts;
      }
    }
    if (cur_token()->code == TK_INTNO)
      g_tok_pos++;
    if (ok)
      ok = interrupt_name(p, pass1);
    break;
  }
  case TK_INTERRUPT:
    type = TY_IFAR;
    kind = PK_INTERRUPT;
    g_tok_pos++;
    if (pass1) {
      if (g_proc.task_seen) {
        stmt_error(t, MSG_CAN_T_HAVE_TASK_AND);
        ok = false;
      }
      g_proc.interrupt_seen = true;
    }
    // A bare INTERRUPT is an error, whereas TASK may stand alone.
    if (cur_token()->code == TK_EOL) {
      stmt_error(cur_token(), MSG_SYNTAX_ERROR);
      ok = false;
      break;
    }
    if (cur_token()->code == TK_INTNO)
      g_tok_pos++;
    if (ok)
      ok = interrupt_name(p, pass1);
    break;
  case TK_INTNO:
    type = TY_IFAR;
    kind = PK_INTNO;
    g_tok_pos++;
    ok = interrupt_name(p, pass1);
    break;
  case TK_MTKTASK: {
    kind = PK_KERNEL;
    // A kernel task is FAR only in segmented MOD166 or MOD167 mode, and NEAR otherwise.
    type = (g_ctl.segmented && (g_ctl.mode == MODE_MOD166 || g_ctl.mode == MODE_MOD167)) ? TY_FAR
                                                                                         : TY_NEAR;
    g_tok_pos++;
    int64_t id = 0, prio = 0;
    ok = equals_number(0, 255, &id);
    if (ok && cur_token()->code == TK_PRIORITY) {
      g_tok_pos++;
      ok = equals_number(0, 127, &prio);
    }
    if (ok && pass1) {
      p->task_id = (uint16_t)id;
      p->priority = (uint16_t)prio;
    }
    break;
  }
  default:
    break;
  }
  if (ok && cur_token()->code == TK_USING) {
    g_tok_pos++;
    Token *bt = cur_token();
    if (bt->code != TK_IDENT) {
      stmt_error(bt, MSG_IDENTIFIER_EXPECTED);
      ok = false;
    } else {
      Symbol *bs = token_symbol(bt);
      g_tok_pos++;
      if (!bs || bs->kind != RBASYM) {
        stmt_error(bt, MSG_REGBANK_NAME_REQUIRED);
        ok = false;
      } else {
        for (RegBank *b : all_regbanks())
          if (b->sym == bs)
            bank = b;
      }
    }
  }
  if (!ok) {
    skip_to_end_of_line();
    if (pass1) {
      // The procedure is still defined, so that ENDP matches.
    }
  }
  if (pass1) {
    p->type = type;
    p->kind = kind;
    p->section = sec;
    p->bank = bank;
    sym->kind = SYMSYM;
    sym->type = type;
    sym->section = sec;
    // Locations count bits, so a procedure at byte 16 gets the value 128; SF_BITSCALED marks this.
    sym->value = sec->loc;
    sym->flags |= SF_DEFINED | SF_BITSCALED | SF_PROC;
    if (kind != PK_PLAIN)
      sym->flags |= SF_TASK_PROC;
    sym->proc = p;
    sym->proc_number = p->number;
    sym->def_stmt = statement_number();
    sym->def_line = g_cur.listing_line;
    // Puts the symbol at the head of the section's list. This must happen once per symbol, as a
    // second insertion would make the list loop.
    sym->next_in_section = sec->first_symbol;
    sec->first_symbol = sym;
  } else {
    // Instructions ahead of the procedure may have changed length since the last pass, so its
    // address is taken anew.
    sym->value = sec->loc;
  }
  mark_defined(sym, name_tok);
  g_proc.current = p;
  // Uses the bank stored in pass 1, and it stays current until do_endp clears it.
  set_cur_regbank(p->bank);
  if (in_final_pass()) {
    list_location();
    ow_proc_begin(p);
  }
}

// A name that does not match leaves the current procedure open, so that its own ENDP can still
// close it.
void do_endp(int d) {
  Token *name_tok = &g_tokens[0];
  g_tok_pos = d + 1;
  Symbol *sym = token_symbol(name_tok);
  Procedure *p = g_proc.current;
  if (!p || !sym || p->sym != sym) {
    stmt_error(name_tok, MSG_UNMATCHED_ENDS_ENDP);
    return;
  }
  Section *sec = cur_section();
  if (g_run.pass == PASS_2 && g_run.errors == 0 && sec) {
    uint64_t start = sym->value;
    // From bit 128 to bit 384 gives 256 / 8 = 32 bytes. A location below the start gives 0 instead
    // of wrapping round.
    uint32_t len = sec->loc >= start ? (uint32_t)((sec->loc - start) / 8) : 0;
    // Only shrinking sets g_run.changed: 40 bytes followed by 38 does, 38 followed by 40 does not.
    // The first measurement has nothing to compare with and never does.
    if (p->length_known && p->length > len)
      g_run.changed = true;
    p->prev_length = p->length;
    p->length = len;
    p->length_known = true;
  }
  if (in_final_pass()) {
    ow_flush();
    ow_proc_end(p);
  }
  g_proc.current = nullptr;
  set_cur_regbank(nullptr);
}

// Drops a procedure left open at the end of the previous pass, whose first PROC would otherwise be
// reported as nested. The list stays, since later passes need its records.
void procs_prepare_pass(int) { g_proc.current = nullptr; }

// Destroys the Procedure objects, so pointers obtained earlier from cur_procedure, all_procedures
// or a symbol must not be used afterwards.
void reset_procs() { g_proc = ProcState{}; }
