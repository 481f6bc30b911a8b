// The multiply-accumulate instructions of the EXTMAC and MODV2 cores: the
// REPEAT prefix, the -USR0/-USR1 prefixes, operand collection with the MAC
// register patterns, the per-mnemonic form lists, the eleven byte layouts,
// and the fixed instructions ENWDT and SBRK.
#include "asm/core/core.h"
#include "asm/driver/driver.h"
#include "asm/source/source.h"

namespace {

// The MAC register names are identifiers whose symbols carry their operand
// code (the operand parser matches them in its MAC patterns).
constexpr uint16_t MAC_CODE_MRW = 316;

// Unscoped, so the values go straight into the uint8_t layout field of MacForm and serve as the
// case labels in assemble_mac_statement.
enum MacLayout : uint8_t { L1 = 1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11 };

// Operand classes of the MAC forms; [Rw] and [Rw+] count as MAC pointers.
constexpr uint8_t NO = OC_NONE, RW = OC_RW, PTR = OC_MACIND, IDX = OC_IDX, RND = OC_RND,
                  MREG = OC_MACREG, IMM = OC_IMM;

// One operand pattern with its encoding. Rows are matched on count and then on the first count
// entries of cls; the rest are padded with NO and never compared.
struct MacForm {
  uint8_t mn;
  uint8_t count;
  // Looked at only when a prefix is present in EXTMAC mode; a MODV2 prefix does not consult it.
  uint8_t repeatable;
  uint8_t cls[3];
  uint8_t opcode;
  // Becomes byte 2 of the instruction, except in L10 and L11, which overwrite that byte with the
  // MAC register code.
  uint8_t sub; // sub-operation byte S
  uint8_t layout;
};

// Mnemonics of the two-operand group: Rw,Rw (L2), [IDX*],[Rw*] (L4) and
// Rw,[Rw*] (L7), each also with RND (S + 1) where rnd is set.
struct MacGroup {
  uint8_t mn;
  uint8_t sub;
  // True adds the RND variants. COMAC, with sub 0xD0, then also gets forms with 0xD1.
  bool rnd;
};
constexpr MacGroup TWO_OPERAND_GROUP[] = {
    {MN_COADD, 0x02, false},         {MN_COADD2, 0x42, false},
    {MN_COCMP, 0xC2, false},         {MN_COLOAD, 0x22, false},
    {MN_COLOAD_MINUS, 0x2A, false},  {MN_COLOAD2, 0x62, false},
    {MN_COLOAD2_MINUS, 0x6A, false}, {MN_COMAC, 0xD0, true},
    {MN_COMAC_MINUS, 0xE0, false},   {MN_COMACR, 0xF0, true},
    {MN_COMACU, 0x10, true},         {MN_COMACU_MINUS, 0x20, false},
    {MN_COMACRU, 0x30, true},        {MN_COMACUS, 0x90, true},
    {MN_COMACUS_MINUS, 0xA0, false}, {MN_COMACRUS, 0xB0, true},
    {MN_COMACSU, 0x50, true},        {MN_COMACSU_MINUS, 0x60, false},
    {MN_COMACRSU, 0x70, true},       {MN_COMAX, 0x3A, false},
    {MN_COMIN, 0x7A, false},         {MN_COMUL, 0xC0, true},
    {MN_COMUL_MINUS, 0xC8, false},   {MN_COMULU, 0x00, true},
    {MN_COMULU_MINUS, 0x08, false},  {MN_COMULUS, 0x80, true},
    {MN_COMULUS_MINUS, 0x88, false}, {MN_COMULSU, 0x40, true},
    {MN_COMULSU_MINUS, 0x48, false}, {MN_COSUB, 0x0A, false},
    {MN_COSUBR, 0x12, false},        {MN_COSUB2, 0x4A, false},
    {MN_COSUB2R, 0x52, false},
};
// The COMACM group: [IDX*],[Rw*] only (L4, repeatable), RND as S + 1.
constexpr MacGroup COMACM_GROUP[] = {
    {MN_COMACM, 0xD8, true},   {MN_COMACM_MINUS, 0xE8, false},   {MN_COMACMR, 0xF8, true},
    {MN_COMACMU, 0x18, true},  {MN_COMACMU_MINUS, 0x28, false},  {MN_COMACMRU, 0x38, true},
    {MN_COMACMUS, 0x98, true}, {MN_COMACMUS_MINUS, 0xA8, false}, {MN_COMACMRUS, 0xB8, true},
    {MN_COMACMSU, 0x58, true}, {MN_COMACMSU_MINUS, 0x68, false}, {MN_COMACMRSU, 0x78, true},
};
// All other mnemonics, one row per form.
constexpr MacForm OTHER_FORMS[] = {
    {MN_COABS, 0, 0, {NO, NO, NO}, 0xA3, 0x1A, L1}, // COABS
    {MN_COABS, 2, 0, {RW, RW, NO}, 0xA3, 0xCA, L2},
    {MN_COABS, 2, 0, {IDX, PTR, NO}, 0x93, 0xCA, L4},
    {MN_COABS, 2, 0, {RW, PTR, NO}, 0x83, 0xCA, L7},
    {MN_COASHR, 1, 1, {RW, NO, NO}, 0xA3, 0xAA, L3}, // COASHR
    {MN_COASHR, 2, 1, {RW, RND, NO}, 0xA3, 0xBA, L3},
    {MN_COASHR, 1, 0, {IMM, NO, NO}, 0xA3, 0xA2, L9},
    {MN_COASHR, 2, 0, {IMM, RND, NO}, 0xA3, 0xB2, L9},
    {MN_COASHR, 1, 1, {PTR, NO, NO}, 0x83, 0xAA, L8},
    {MN_COASHR, 2, 1, {PTR, RND, NO}, 0x83, 0xBA, L8},
    {MN_COMOV, 2, 1, {IDX, PTR, NO}, 0xD3, 0x00, L4}, // COMOV
    {MN_CONEG, 0, 0, {NO, NO, NO}, 0xA3, 0x32, L1},   // CONEG
    {MN_CONEG, 1, 0, {RND, NO, NO}, 0xA3, 0x72, L1},
    {MN_CONOP, 2, 1, {IDX, PTR, NO}, 0x93, 0x5A, L4}, // CONOP
    {MN_CONOP, 1, 1, {IDX, NO, NO}, 0x93, 0x5A, L5},
    {MN_CONOP, 1, 1, {PTR, NO, NO}, 0x93, 0x5A, L6},
    {MN_CORND, 0, 0, {NO, NO, NO}, 0xA3, 0xB2, L1}, // CORND
    {MN_COSHL, 1, 1, {RW, NO, NO}, 0xA3, 0x8A, L3}, // COSHL
    {MN_COSHL, 1, 0, {IMM, NO, NO}, 0xA3, 0x82, L9},
    {MN_COSHL, 1, 1, {PTR, NO, NO}, 0x83, 0x8A, L8},
    {MN_COSHR, 1, 1, {RW, NO, NO}, 0xA3, 0x9A, L3}, // COSHR
    {MN_COSHR, 1, 0, {IMM, NO, NO}, 0xA3, 0x92, L9},
    {MN_COSHR, 1, 1, {PTR, NO, NO}, 0x83, 0x9A, L8},
    {MN_COSTORE, 2, 0, {RW, MREG, NO}, 0xC3, 0x00, L10}, // COSTORE
    {MN_COSTORE, 2, 1, {PTR, MREG, NO}, 0xB3, 0x00, L11},
};

// The forms of a mnemonic into buf; returns their number.
int mac_forms_of(int mn, MacForm *buf) {
  // buf must have room for 8 forms. The two groups write at most 6, and the copy from OTHER_FORMS
  // stops at 8. An unknown mnemonic gives 0, which the caller turns into an operand error.
  int n = 0;
  for (const MacGroup &g : TWO_OPERAND_GROUP)
    if (g.mn == mn) {
      buf[n++] = {g.mn, 2, 0, {RW, RW, NO}, 0xA3, g.sub, L2};
      buf[n++] = {g.mn, 2, 1, {IDX, PTR, NO}, 0x93, g.sub, L4};
      buf[n++] = {g.mn, 2, 1, {RW, PTR, NO}, 0x83, g.sub, L7};
      if (g.rnd) {
        uint8_t s = (uint8_t)(g.sub + 1);
        buf[n++] = {g.mn, 3, 0, {RW, RW, RND}, 0xA3, s, L2};
        buf[n++] = {g.mn, 3, 1, {IDX, PTR, RND}, 0x93, s, L4};
        buf[n++] = {g.mn, 3, 1, {RW, PTR, RND}, 0x83, s, L7};
      }
      return n;
    }
  for (const MacGroup &g : COMACM_GROUP)
    if (g.mn == mn) {
      buf[n++] = {g.mn, 2, 1, {IDX, PTR, NO}, 0x93, g.sub, L4};
      if (g.rnd)
        buf[n++] = {g.mn, 3, 1, {IDX, PTR, RND}, 0x93, (uint8_t)(g.sub + 1), L4};
      return n;
    }
  // No early return here, since a mnemonic owns several rows; COASHR, for example, collects six.
  for (const MacForm &f : OTHER_FORMS)
    if (f.mn == mn && n < 8)
      buf[n++] = f;
  return n;
}

// Operands of the statement being assembled. The arrays share one index, so shift[i] and
// shift_bad[i] belong to ops[i]. They are meaningful only for immediate operands, because the
// collection callback fills them for no other class.
struct MacState {
  Operand ops[4];
  uint8_t cls[4];
  int64_t shift[4];
  bool shift_bad[4];
  int nops = 0;
};
// File-wide because collect_mac_operand receives only an index, and the layout code reads the
// results later. Each MAC statement overwrites it.
MacState g_ms;

bool at_eol() { return g_tokens[g_tok_pos].code == TK_EOL; }

bool is_mac_table_mnemonic(const Token &t) {
  return t.code == TK_MNEMONIC && t.subcode >= MN_MAC_FIRST && t.subcode <= MN_MAC_LAST;
}

// Records the statement length and, before the final pass, moves the location counter by it. Zero
// marks a failed statement and moves nothing.
void store_length(uint8_t len) {
  g_cur.prev_length = len;
  if (g_run.pass != PASS_FINAL && len)
    advance_loc_bytes(len, &g_tokens[0]);
}

void emit_instruction(const uint8_t *b, int n) {
  emit_begin();
  emit_bytes(b, nullptr, n);
}

// The shift count of a "#" operand, taken right after the operand is parsed
// (the expression nodes are reused by the next operand).
void capture_shift_count(int i) {
  // Stores the count and a failure flag without reporting; shift_count raises the error later. An
  // operand that already has a message keeps count 0 and no flag, so it gets no second error.
  const Operand &o = g_ms.ops[i];
  g_ms.shift_bad[i] = false;
  g_ms.shift[i] = 0;
  if (o.message)
    return;
  RelocInfo r;
  // The order matters: analyse_operand runs only for a constant that is not of bit type. A nonzero
  // result from it also makes the count unusable.
  if (o.type == TY_BIT || !o.constant || analyse_operand(o, &r)) {
    g_ms.shift_bad[i] = true;
    return;
  }
  // A bit-scaled value is held times eight, so 40 becomes a count of 5.
  int64_t c = o.cvalue;
  if (o.tree && (o.tree->flags & NF_BITSCALED))
    c >>= 3;
  g_ms.shift[i] = c;
}

// Handed to collect_operands as its callback, so that the count is read while the expression nodes
// still belong to this operand.
void collect_mac_operand(int i) {
  if (g_ms.ops[i].cls == OC_IMM)
    capture_shift_count(i);
}

// The shift count of layout L9 (final pass).
uint8_t shift_count(int i) {
  const Operand &o = g_ms.ops[i];
  if (g_ms.shift_bad[i]) {
    report(o.tok, MSG_INVALID_TYPE_OF_EXPRESSION);
    return 0;
  }
  // The limit doubles as the mask. In EXTMAC mode a count of 17 draws a warning and is encoded as
  // 17 & 15 = 1; in MODV2 mode it fits.
  int64_t c = g_ms.shift[i];
  int64_t max = g_ctl.mode == MODE_MODV2 ? 31 : 15;
  if (c < 0 || c > max)
    report(o.tok, MSG_VALUE_TRUNCATION | MSG_WARN);
  return (uint8_t)(c & max);
}

} // namespace

// Assembles one statement from token index first: prefix, mnemonic, operands, form choice, then
// bytes. P gathers the prefix bits for byte 3. Error exits before encoding store length 0, while
// earlier passes only count the length and the final pass emits.
void assemble_mac_statement(int first) {
  const bool final = g_run.pass == PASS_FINAL;
  const bool v2 = g_ctl.mode == MODE_MODV2;
  g_tok_pos = first;
  Token *prefix = nullptr;
  uint8_t P = 0;
  // 2. REPEAT n TIMES (EXTMAC).
  if (g_tokens[g_tok_pos].code == TK_REPEAT && g_ctl.mode == MODE_EXTMAC) {
    prefix = &g_tokens[g_tok_pos++];
    if (g_tokens[g_tok_pos].code == TK_HASH)
      g_tok_pos++;
    if (at_eol()) {
      report(prefix, MSG_SYNTAX_ERROR);
      store_length(0);
      return;
    }
    const Token &rt = g_tokens[g_tok_pos];
    // The count comes from the MRW register at run time. P = 0xF8 lies just above the largest
    // literal, 31, which gives 30 * 8 = 0xF0, so the two cannot be confused.
    if (rt.code == TK_IDENT && rt.bound && rt.v.sym && rt.v.sym->mac_code == MAC_CODE_MRW) {
      P = 0xF8;
      g_tok_pos++;
    } else {
      // The count ends at TIMES or at the mnemonic: hide that token while
      // the count is parsed.
      int stop = g_tok_pos;
      // Stops at the last token at the latest, so the scan cannot leave the token array.
      while (stop < g_token_count - 1 && g_tokens[stop].code != TK_TIMES &&
             !is_mac_table_mnemonic(g_tokens[stop]))
        stop++;
      // The real code is saved and put back straight after parsing, since the TIMES and mnemonic
      // checks below read the same token.
      uint16_t stop_code = g_tokens[stop].code;
      g_tokens[stop].code = TK_EOL;
      Operand cnt;
      parse_operand(cnt, REQ_ABS, true);
      g_tokens[stop].code = stop_code;
      // Resume at the hidden token, wherever the operand parser stopped.
      g_tok_pos = stop;
      if (cnt.message) {
        g_tok_pos = g_token_count - 1;
        store_length(0);
        return;
      }
      int64_t n = cnt.cvalue;
      if (cnt.tree && (cnt.tree->flags & NF_BITSCALED))
        n >>= 3;
      // Reported without leaving, so the statement still goes on to its mnemonic and its length is
      // counted.
      if (n < 1 || n > 31)
        report(cnt.tok, MSG_VALUE_OUT_OF_RANGE);
      // The field holds count minus one in bits 3 to 7, leaving bits 0 to 2 for the pointer mode.
      // REPEAT 3 gives 2 * 8 = 0x10.
      P = (uint8_t)((n - 1) * 8);
    }
    // TIMES may be left out, but a MAC mnemonic must follow.
    if (g_tokens[g_tok_pos].code == TK_TIMES)
      g_tok_pos++;
    if (!is_mac_table_mnemonic(g_tokens[g_tok_pos])) {
      report(prefix, MSG_SYNTAX_ERROR);
      g_tok_pos = g_token_count - 1;
      store_length(0);
      return;
    }
  } else if (v2 && (g_tokens[g_tok_pos].code == TK_MINUS_USR0 ||
                    g_tokens[g_tok_pos].code == TK_MINUS_USR1)) {
    // 3. -USR0 / -USR1 (MODV2).
    prefix = &g_tokens[g_tok_pos++];
    // Both values use only bits 5 and 6, so they can be combined with a pointer mode or a five-bit
    // shift count in byte 3.
    P = prefix->code == TK_MINUS_USR0 ? 0x40 : 0x60;
    const Token &t = g_tokens[g_tok_pos];
    // The upper bound is MN_SBRK here, not MN_MAC_LAST as after REPEAT.
    if (t.code != TK_MNEMONIC || t.subcode < MN_MAC_FIRST || t.subcode > MN_SBRK) {
      report(prefix, MSG_SYNTAX_ERROR);
      g_tok_pos = g_token_count - 1;
      store_length(0);
      return;
    }
  }
  Token *mt = &g_tokens[g_tok_pos];
  const int mi = g_tok_pos;
  const int mn = mt->subcode;
  if (mt->code != TK_MNEMONIC) {
    report(mt, MSG_SYNTAX_ERROR);
    g_tok_pos = g_token_count - 1;
    store_length(0);
    return;
  }
  // The branch-prediction forms go to the instruction encoder.
  if (mn >= MN_CALLA_MINUS && mn <= MN_JMPA_PLUS) {
    // Passes the index of the mnemonic, past any prefix; that encoder then handles the rest of the
    // statement.
    assemble_instruction(mi);
    return;
  }
  if (mn == MN_ENWDT || mn == MN_SBRK) {
    static const uint8_t ENWDT_BYTES[] = {0x85, 0x7A, 0x85, 0x85};
    static const uint8_t SBRK_BYTES[] = {0x8C, 0x00};
    bool enwdt = mn == MN_ENWDT;
    g_tok_pos = g_token_count - 1;
    // Bytes go out in the final pass only, but the length is stored in every pass, so addresses
    // agree between passes.
    if (final)
      emit_instruction(enwdt ? ENWDT_BYTES : SBRK_BYTES, enwdt ? 4 : 2);
    store_length(enwdt ? 4 : 2);
    return;
  }
  // 5. Operands.
  g_ms.nops = collect_operands(mi, g_ms.ops, true, g_run.pass == PASS_1, collect_mac_operand);
  g_tok_pos = g_token_count - 1;
  // 7. Form selection.
  for (int i = 0; i < g_ms.nops; i++) {
    uint8_t c = g_ms.ops[i].cls;
    // The folded class is kept apart from ops[i].cls, because jmode still needs to tell [Rw] from
    // [Rw+].
    g_ms.cls[i] = (c == OC_IND || c == OC_IND_INC) ? (uint8_t)OC_MACIND : c;
  }
  // The size matches the cap of 8 in mac_forms_of.
  MacForm forms[8];
  int nf = mac_forms_of(mn, forms);
  const MacForm *f = nullptr;
  for (int k = 0; k < nf && !f; k++) {
    // Checking the count first also keeps the class loop inside cls[3]: no form has count 4, so
    // four operands never reach it.
    if (forms[k].count != g_ms.nops)
      continue;
    bool ok = true;
    for (int i = 0; i < g_ms.nops && ok; i++)
      ok = forms[k].cls[i] == g_ms.cls[i];
    if (ok)
      f = &forms[k];
  }
  if (!f) {
    // Blame the first operand if there is one, otherwise the mnemonic.
    Token *t = g_ms.nops ? g_ms.ops[0].tok : mt;
    if (!t)
      t = mt;
    // The marker column is suppressed only on a token that has no message yet, so an earlier error
    // keeps its column.
    if (!t->message)
      t->err_col = NO_MARKER_COLUMN;
    report(t, MSG_NUMBER_OR_TYPES_OF_OPERANDS);
    store_length(0);
    return;
  }
  if (!f->repeatable && prefix && g_ctl.mode == MODE_EXTMAC) {
    report(prefix, MSG_NOT_A_REPEATABLE_INSTRUCTION);
    // After the error the instruction is still encoded, as if it had no REPEAT.
    P = 0;
  }
  // Every form is four bytes long, so earlier passes need no encoding. This also means that shift
  // counts are judged in the final pass alone.
  if (!final) {
    store_length(4);
    return;
  }
  // 8. Layouts.
  auto reg = [](int i) { return (uint8_t)(g_ms.ops[i].reg & 15); };
  // Pointer mode for the low three bits of byte 3: 1 for [Rw], 2 for [Rw+], otherwise the code the
  // parser left in sub.
  auto jmode = [](int i) -> uint8_t {
    const Operand &o = g_ms.ops[i];
    if (o.cls == OC_IND)
      return 1;
    if (o.cls == OC_IND_INC)
      return 2;
    return (uint8_t)(o.sub & 7);
  };
  auto imode = [](int i) { return (uint8_t)(g_ms.ops[i].sub & 15); };
  // Bytes 1 and 3 start at zero, and a layout fills in only what it uses.
  uint8_t b[4] = {f->opcode, 0, f->sub, 0};
  switch (f->layout) {
  case L1:
    break;
  case L2:
    b[1] = (uint8_t)(reg(0) << 4 | reg(1));
    // No L2 form is repeatable, so only the MODV2 prefix bits can appear here.
    b[3] = v2 ? P : 0;
    break;
  case L3:
    // The single register fills both nibbles: R5 gives 0x55.
    b[1] = (uint8_t)(reg(0) << 4 | reg(0));
    b[3] = P;
    break;
  case L4:
    // IDX code in the high nibble, register in the low one. Code 2 with R3 gives 0x23; [R3+] under
    // REPEAT 3 makes byte 3 equal 0x02 | 0x10 = 0x12.
    b[1] = (uint8_t)(imode(0) << 4 | reg(1));
    b[3] = (uint8_t)(jmode(1) | P);
    break;
  case L5:
    b[1] = (uint8_t)(imode(0) << 4);
    // There is no register pointer operand, so its mode is fixed at 1, the value used for [Rw].
    b[3] = (uint8_t)(P | 1);
    break;
  case L6:
    // There is no IDX operand, so the high nibble is fixed at 1.
    b[1] = (uint8_t)(0x10 | reg(0));
    b[3] = (uint8_t)(jmode(0) | P);
    break;
  case L7:
    b[1] = (uint8_t)(reg(0) << 4 | reg(1));
    b[3] = (uint8_t)(jmode(1) | P);
    break;
  case L8:
    b[1] = (uint8_t)(reg(0) << 4 | reg(0));
    b[3] = (uint8_t)(jmode(0) | P);
    break;
  case L9: {
    uint8_t c = shift_count(0);
    // The count sits in a different place per mode. A count of 5 after -USR0 gives 0x45 in MODV2,
    // while EXTMAC shifts it to bits 3 to 6, giving 0x28. L9 forms are not repeatable, so EXTMAC
    // has no prefix bits to merge.
    b[3] = v2 ? (uint8_t)((c & 0x1F) | P) : (uint8_t)((c & 0x0F) << 3);
    break;
  }
  case L10:
    b[1] = (uint8_t)(reg(0) << 4 | reg(0));
    // Replaces the table's zero sub byte with the MAC register code in bits 3 to 5, so code 4
    // gives 0x20.
    b[2] = (uint8_t)((g_ms.ops[1].sub & 7) << 3);
    b[3] = P;
    break;
  case L11:
    b[1] = (uint8_t)(reg(0) << 4 | reg(0));
    b[2] = (uint8_t)((g_ms.ops[1].sub & 7) << 3);
    b[3] = (uint8_t)(jmode(0) | P);
    break;
  default:
    break;
  }
  emit_instruction(b, 4);
  // In the final pass the length comes from what was really emitted, and store_length is not used.
  g_cur.prev_length = (uint8_t)emitted_count();
}
