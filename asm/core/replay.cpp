// The line shortcuts of the passes after pass 1: every way a pass handles a
// line record other than assembling it from its tokens.
//
// A pass marks a line record with a flag when it finds that a later pass may
// treat the line so (instr.cpp decides the instruction flags, passes.cpp
// LF_EMPTY); the first sizing pass after pass 2 gathers marked records that
// follow each other into runs.
//
//   mark              what the record promises           what a later pass does
//   LF_EMPTY          nothing but the line end, nothing  sizing passes and unlisted final
//                     reported                           pass: count the statement
//   LF_FIXED          an instruction whose length no     sizing passes: step the location
//                     later pass can change              by the stored length
//   LF_LABELLED       LF_FIXED after a label of the      sizing passes: define the label
//                     current section                    there, then step as LF_FIXED
//   LF_SIMPLE_BRANCH  generic JMP/CALL to a plain label  sizing passes: size it from the
//                                                        label; final pass: emit the
//                                                        relative form from the label
//   LF_ENCODED        LF_FIXED, bytes known in pass 1;   final pass: emit the stored bytes
//                     the record keeps them (no tokens)
//   RecordRun         text lines and LF_FIXED/LF_EMPTY   sizing passes: step the whole run;
//                     records in a row, one tail         unlisted final pass: emit its
//                     (LF_SIMPLE_BRANCH or LF_LABELLED)  stored bytes
//
// What a shortcut does for a line must be what its statement would have
// done: the statement number and the failed flag, the expression arena and
// the emit state (begin_statement and end_statement, which the dispatcher
// runs too), the location and the section's high-water mark (step_to), the
// EXT/ATOMIC counters (a shortcut only stands where no sequence is open),
// the active and prologue states of the following records, the line's
// record (its length and branch form) and, in the final pass, its bytes and
// listing columns. A shortcut that cannot do all of it does nothing and
// the record is assembled in full.
//
// ORMA_NO_SHORTCUTS=1 (g_build.line_shortcuts false) marks no record and
// gathers no run, so that every line is assembled in full in every pass;
// tests/compare_runs.py --oracle checks that the outputs stay the same bytes.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

namespace {

// ---- stepping the location (sizing passes) ----

// Counts statements and moves the section's location to end.
void step_to(Section *s, uint64_t end, uint32_t count) {
  count_statements(count);
  s->loc = end;
  if (end > s->high)
    s->high = end;
}

// Counts the current statement and moves the location counter by len bytes;
// false (nothing done) inside an EXT/ATOMIC sequence or when the step would
// overflow the section.
bool step_statement(uint8_t len) {
  Section *s = cur_section();
  // An EXT/ATOMIC count that a later pass learned covers this instruction;
  // the sequence counters must step over it.
  if (!s || g_ext.reg_count || g_ext.page_count)
    return false;
  uint64_t end = s->loc + (uint64_t)len * 8;
  if (section_step_overflows(s, end))
    return false; // the overflow message belongs to the statement
  step_to(s, end, 1);
  return true;
}

// A fixed instruction of len bytes after its label: defines the label at the
// location and steps over the instruction; false (nothing done) when the
// statement must be assembled in full.
bool step_labelled(Symbol *label, uint8_t len) {
  // The label is defined where the instruction starts, as its statement does.
  Section *s = cur_section();
  if (!label || !s || label->def_stmt != statement_number() + 1 || !(label->flags & SF_DEFINED))
    return false;
  uint64_t at = s->loc;
  if (!step_statement(len))
    return false;
  label->value = at;
  label->flags |= SF_DEFINED2;
  return true;
}

// Steps over the current LF_FIXED record (LF_LABELLED: and defines its label).
bool skip_fixed_statement() {
  if (!(g_cur.flags & LF_LABELLED))
    return step_statement((uint8_t)g_cur.prev_length);
  load_record_tokens();
  const Token &t0 = g_tokens[0];
  Symbol *label = g_token_count > 1 && t0.code == TK_LABEL && t0.bound ? t0.v.sym : nullptr;
  return step_labelled(label, (uint8_t)g_cur.prev_length);
}

// Both ends of len bytes from the location inside the section's bounds,
// which are one range: every statement in between stays inside too.
bool stays_inside(const Section *s, uint64_t len) {
  return section_length_ok(s, s->loc) && section_length_ok(s, s->loc + len * 8);
}

// The same as step_statement for count statements of len bytes together.
bool step_statements(uint32_t count, uint64_t len) {
  if (count == 0)
    return true;
  Section *s = cur_section();
  if (!s || g_ext.reg_count || g_ext.page_count || !stays_inside(s, len))
    return false;
  step_to(s, s->loc + len * 8, count);
  return true;
}

// Sizes a JMP/CALL to label and steps over it, giving the form and length;
// false (nothing done) when it cannot.
bool resize_branch(int mnemonic, bool has_cc, const Symbol *label, uint8_t *choice, uint8_t *len) {
  FieldInput target;
  if (!label_target(label, &target))
    return false;
  uint8_t c = branch_choose(mnemonic, has_cc, 0, target, cur_loc() >> 3, false);
  uint8_t n = c == BC_RELATIVE ? 2 : 4;
  if (!step_statement(n))
    return false;
  *choice = c;
  *len = n;
  return true;
}

// The current LF_SIMPLE_BRANCH record (its tokens loaded) sized from its
// label's current value; false (nothing done) when it must be assembled.
bool resize_simple_branch() {
  const Symbol *label = simple_branch_label();
  uint8_t choice, len;
  if (!label || !resize_branch(g_tokens[0].subcode, g_token_count == 5, label, &choice, &len))
    return false;
  g_cur.branch_choice = choice;
  g_cur.prev_length = len;
  return true;
}

// ---- emitting known bytes (final pass) ----

// Where known bytes may stand for statements: a code section inside a
// procedure, outside an EXT/ATOMIC sequence.
bool known_bytes_place(const Section *s) {
  return s && s->type != SECT_BIT && s->type != SECT_DATA && cur_procedure() && !g_ext.reg_count &&
         !g_ext.page_count;
}

// Whether an instruction of len bytes known without its statement may be
// emitted so. Anything the bytes could not stand for sends the line through
// its statement: no code section or procedure, an EXT sequence that a later
// pass found covering it, a length that moved, a message, an overflow.
bool known_bytes_fit(uint8_t len) {
  Section *s = cur_section();
  return known_bytes_place(s) && len == g_cur.prev_length && !g_cur.line_message &&
         !section_step_overflows(s, s->loc + (uint64_t)len * 8);
}

// Whether instructions known without their statements, len bytes together,
// may be emitted one after the other: the checks of known_bytes_fit that
// hold for all of them at once.
bool known_run_fits(uint64_t len) {
  Section *s = cur_section();
  return known_bytes_place(s) && stays_inside(s, len);
}

// What the statement, its instruction and the encoder's emission do for an
// instruction whose bytes are known.
void emit_known_instruction(const uint8_t *bytes, uint8_t len) {
  begin_statement();
  emit_stored_bytes(bytes, len);
  end_statement();
}

void emit_stored_instruction() { emit_known_instruction(g_cur_code.bytes, g_cur_code.len); }

// ---- stepping over lines and records ----

// The reader steps over a line the pass does not need, copying it only when
// it cannot step (bytes: the record's text_bytes).
void pass_line(uint16_t bytes) {
  if (!skip_line(bytes))
    read_line();
}

// A record stepped over still sets the active and prologue states for the
// records after it.
void follow_line_flags(uint8_t flags) {
  g_ctl.active = (flags & LF_ACTIVE) != 0;
  g_ctl.prologue = (flags & LF_PROLOGUE) != 0;
}

// ---- runs ----

void close_run(RecordRun *run) {
  if (run->first)
    add_run(*run);
  *run = RecordRun{};
}

// Adds a record the sizing pass stepped over to the run being collected
// (h its header, empty for an LF_EMPTY statement); a record the later
// passes cannot step over by its text ends the run.
void add_to_run(RecordRun *run, const LineState *h, bool empty) {
  uint16_t bytes = h->text_bytes;
  if (!bytes || h->starts_run) {
    close_run(run);
    return;
  }
  if (!run->first)
    run->first = h;
  run->fixed_last = h;
  if (empty) {
    run->empties++;
  } else if (h->kind == REC_STATEMENT) {
    run->statements++;
    run->bytes += h->prev_length;
  }
  bool kept = empty || ((h->flags & LF_ENCODED) && h->kind == REC_STATEMENT &&
                        record_code_length(h) == h->prev_length);
  if (!kept || h->line_message)
    run->kept = false;
  run->text += bytes;
  run->last_flags = h->flags;
}

// Ends the run being collected with the current record as its tail.
void end_run_with_tail(RecordRun *run, uint8_t tail) {
  if (!run->first)
    run->first = current_record();
  run->tail = tail;
  run->tail_record = current_record();
  run->tail_len = (uint8_t)g_cur.prev_length;
  run->tail_text = g_cur.text_bytes;
  run->last_flags = g_cur.flags;
  if (tail == RUN_BRANCH) {
    run->tail_mnemonic = (uint8_t)g_tokens[0].subcode;
    run->tail_cc = g_token_count == 5;
    run->tail_choice = g_cur.branch_choice;
    run->tail_sym = g_tokens[g_token_count - 2].v.sym;
  } else {
    run->tail_sym = g_tokens[0].v.sym;
  }
  close_run(run);
}

// Steps over the runs that start with the next record (h its header), one
// after the other while they are chained; false when none was stepped over.
bool step_runs(const LineState *h) {
  RecordRun *r = run_at(h);
  bool any = false;
  while (r) {
    if ((r->text && !skip_text(r->text, true)) || !step_statements(r->statements, r->bytes)) {
      r->dropped = true; // record by record from now on
      break;
    }
    if (r->text)
      skip_text(r->text, false);
    count_statements(r->empties);
    pass_run(*r, false);
    any = true;
    bool tail_done = true;
    if (r->tail == RUN_BRANCH) {
      uint8_t choice, len;
      tail_done = resize_branch(r->tail_mnemonic, r->tail_cc, r->tail_sym, &choice, &len);
      if (tail_done && (choice != r->tail_choice || len != r->tail_len)) {
        set_record_branch(r->tail_record, choice, len);
        r->tail_choice = choice;
        r->tail_len = len;
      }
    } else if (r->tail == RUN_LABELLED) {
      tail_done = step_labelled(r->tail_sym, r->tail_len);
    }
    if (!tail_done) {
      // The tail record is assembled as the next record.
      r->dropped = true;
      break;
    }
    if (r->tail) {
      if (!(r->tail_text && skip_text(r->tail_text, false)))
        pass_line(r->tail_text);
      pass_run(*r, true);
    }
    follow_line_flags(r->last_flags);
    if (!r->chained)
      break;
    check_interrupt();
    r = following_run();
  }
  return any;
}

// Final pass without a listing: the records of a run before its tail, when
// all are kept instructions and empty lines, are emitted from their bytes
// without reading their lines; false (nothing done) when the run does not
// qualify or its records must go one by one.
bool emit_run(const LineState *h) {
  RecordRun *r = run_at(h);
  if (!r || !r->kept || !r->fixed_last || !known_run_fits(r->bytes))
    return false;
  if (r->text && !skip_text(r->text, true))
    return false;
  if (r->text)
    skip_text(r->text, false);
  for (uint32_t i = r->statements + r->empties; i > 0; i--) {
    next_record();
    if (g_cur.flags & LF_EMPTY)
      count_statements(1);
    else
      emit_stored_instruction();
  }
  follow_line_flags(g_cur.flags);
  return true;
}

// Final pass: nothing is listed, so what needs no line text is not read.
bool unlisted_pass() { return g_run.pass == PASS_FINAL && !g_lst.file && !g_ctl.eject_pending; }

} // namespace

bool replay_ahead(RecordRun *run, bool collect_runs) {
  if (!g_build.line_shortcuts)
    return false;
  const LineState *h = peek_record();
  if (!h)
    return false;
  if (g_run.pass == PASS_FINAL)
    return unlisted_pass() && h->starts_run && emit_run(h);
  if (h->starts_run && step_runs(h))
    return true;
  // Text lines need nothing before the final pass, and an instruction of
  // fixed length only moves the location counter: the record is stepped
  // over where it lies, and the reader steps over its line without copying
  // it where it can.
  bool empty = h->kind == REC_STATEMENT && (h->flags & LF_EMPTY);
  if (!(h->kind == REC_TEXT_ONLY || empty ||
        (h->kind == REC_STATEMENT && (h->flags & (LF_FIXED | LF_LABELLED)) == LF_FIXED &&
         step_statement((uint8_t)h->prev_length))))
    return false;
  if (empty)
    count_statements(1);
  follow_line_flags(h->flags);
  uint16_t bytes = h->text_bytes;
  if (collect_runs)
    add_to_run(run, h, empty);
  pass_record();
  pass_line(bytes);
  return true;
}

bool replay_record(RecordRun *run, bool collect_runs) {
  if (g_cur.kind != REC_STATEMENT) {
    if (collect_runs)
      close_run(run);
    return false;
  }
  if (g_run.pass != PASS_FINAL) {
    if ((g_cur.flags & LF_FIXED) && skip_fixed_statement()) {
      if (collect_runs && (g_cur.flags & LF_LABELLED))
        end_run_with_tail(run, RUN_LABELLED);
      pass_line(g_cur.text_bytes);
      return true;
    }
    if (g_cur.flags & LF_SIMPLE_BRANCH) {
      load_record_tokens();
      if (resize_simple_branch()) {
        update_record_header();
        if (collect_runs)
          end_run_with_tail(run, RUN_BRANCH);
        pass_line(g_cur.text_bytes);
        return true;
      }
    }
    if (collect_runs)
      close_run(run);
    return false;
  }
  if ((g_cur.flags & LF_ENCODED) && known_bytes_fit(g_cur_code.len)) {
    // The listing shows the line with its bytes; unlisted, the line is not
    // even read where the reader can step over it.
    bool listed = !(unlisted_pass() && skip_line(g_cur.text_bytes));
    if (listed) {
      read_line();
      prepare_prefix();
    }
    emit_stored_instruction();
    if (listed)
      write_listing_line();
    return true;
  }
  if ((g_cur.flags & LF_EMPTY) && unlisted_pass() && skip_line(g_cur.text_bytes)) {
    count_statements(1); // nothing to list, nothing to report
    return true;
  }
  return false;
}

bool line_text_unused() {
  // An instruction the sizing passes stepped over is assembled from its
  // record's tokens; without an error print either, its text goes nowhere.
  return unlisted_pass() && !g_ctl.errorprint && g_cur.kind == REC_STATEMENT &&
         !(g_cur.flags & LF_ENCODED) && (g_cur.flags & (LF_FIXED | LF_SIMPLE_BRANCH));
}

bool replay_branch() {
  if (g_cur.kind != REC_STATEMENT || !(g_cur.flags & LF_SIMPLE_BRANCH) ||
      g_cur.branch_choice != BC_RELATIVE || !known_bytes_fit(2))
    return false;
  FieldInput target;
  if (!simple_branch_target(&target))
    return false;
  bool has_cc = g_token_count == 5;
  EncodeContext cx;
  cx.segmented = g_ctl.segmented;
  cx.mode = g_ctl.mode;
  cx.location = cur_loc() >> 3;
  cx.cc = has_cc ? (uint8_t)g_tokens[1].subcode : 0;
  EncodedInstr enc;
  encode_branch(g_tokens[0].subcode, has_cc, BC_RELATIVE, target, cx, enc);
  // Anything but two plain bytes (a message, a fixup) takes the full path.
  if (enc.len != 2 || enc.nfix || enc.nmsg || enc.unknown[0] || enc.unknown[1])
    return false;
  emit_known_instruction(enc.bytes, 2);
  return true;
}
