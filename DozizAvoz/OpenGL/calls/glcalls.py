"""The 3D call description: reader, model and consistency checks.

The description is a set of .gld files read as one model; every line stands alone and its
shape says what it is ("//" starts a comment):

    Accum                                      a dispatch slot whose call the registry defines
    own Writeback void (GLint * flag)          one of the stack's own slots, with its signature
    fixed own VonnetParameterfCR void (...)    a slot that keeps its place outside name order
    opcode 2 Begin                             a main opcode
    extended 247                               the extended opcode byte
    sub 97 GetBufferParameterivARB reserved local
                                               a sub-opcode (reserved: vector, local, unencoded)
    rename MultiTexCoord1dvARB v t             the encoder rows name a parameter differently
    Accum | ext 0 | 16 | 8 u32 op; 12 f32 value | S
                                               an encoder row (the format is in encoders.gld)

Slot lines stand in slot order. In an own signature "[chosen]" before a parameter name marks a
name the project chose; at the start of a parameter it marks the chosen type. The registry
(gl.xml) gives the signatures of all other slots and the GL types and enumerants.
"""

import re
import xml.etree.ElementTree as ET

WIRE_TYPES = {"u8": 1, "i8": 1, "u16": 2, "i16": 2, "u32": 4, "i32": 4, "f32": 4, "f64": 8,
              "ptr": 8}

# How a GL parameter type travels in a packet.
GL_TO_WIRE = {
    "GLenum": "u32", "GLbitfield": "u32", "GLuint": "u32", "GLhandleARB": "u32",
    "GLint": "i32", "GLsizei": "i32", "GLfloat": "f32", "GLclampf": "f32",
    "GLdouble": "f64", "GLclampd": "f64", "GLshort": "i16", "GLushort": "u16",
    "GLbyte": "i8", "GLubyte": "u8", "GLboolean": "u8",
}

KIND_ATTRIBUTES = ("color", "secondaryColor", "normal", "texCoord", "fogCoord", "edgeFlag",
                   "index", "vertexAttrib")
RESERVED_WHY = ("vector", "local", "unencoded")
FILLER = "0xDEADBEEF"


class DescriptionError(Exception):
    """Every problem found, one per line, each with its file and line."""

    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = problems


class Param:
    def __init__(self, type_, name, chosen_type=False, chosen_name=False):
        self.type = type_           # the C type text, "const GLint *"
        self.name = name
        self.chosen_type = chosen_type
        self.chosen_name = chosen_name

    @property
    def is_pointer(self):
        return "*" in self.type

    @property
    def base_type(self):
        return self.type.replace("const", "").replace("*", "").strip()

    @property
    def decl(self):
        return f"{self.type}{self.name}" if self.type.endswith("*") else f"{self.type} {self.name}"


class Slot:
    def __init__(self, name, where, own=False, fixed=False, result=None, params=None):
        self.name = name
        self.where = where
        self.own = own
        self.fixed = fixed
        self.result = result        # C type text; "void" for none
        self.params = params or []
        self.index = None

    @property
    def c_params(self):
        return ", ".join(p.decl for p in self.params) or "void"

    @property
    def c_param_types(self):
        return ", ".join(p.type for p in self.params) or "void"


class Opcode:
    def __init__(self, number, name, where, reserved=None):
        self.number = number
        self.name = name
        self.where = where
        self.reserved = reserved    # None, or why the guest never sends it

    @property
    def constant(self):
        return f"CR_{self.name.upper()}_OPCODE"


class Field:
    def __init__(self, offset, type_, name, element=None, constant=False):
        self.offset = offset
        self.type = type_
        self.name = name
        self.element = element      # "v[0]": the vector form's array element
        self.constant = constant

    @property
    def end(self):
        return self.offset + WIRE_TYPES[self.type]


class Row:
    def __init__(self, calls, where):
        self.calls = calls          # the scalar form first, or one call
        self.where = where
        self.opcode_name = None     # CR_..._OPCODE for a main opcode
        self.number = None          # main opcode or sub-opcode
        self.extended = False
        self.length = None
        self.fields = []
        self.kinds = []
        self.nulls = []
        self.quiet = False
        self.swap_filler_as_is = False

    @property
    def frame(self):
        return "C" if "C" in self.kinds else "S"

    def has(self, kind):
        return kind in self.kinds


class Model:
    def __init__(self):
        self.slots = []
        self.main = []
        self.extended = None
        self.subs = []
        self.rows = []
        self.renames = {}           # (call, registry name) -> row name
        self.types = []             # C text of the registry's GL types
        self.enums = []             # (name, value text)
        self.caps = []              # capabilities of glEnable/glDisable/glIsEnabled
        self.queries = []           # pnames of the glGet queries
        self.roundtrips = []        # the pack unit's round-trip overrides
        self.answers = []           # (round trip, query row) that the host's generated table answers
        self.override_answers = []  # answer lines: the query rows of the pack unit's overrides
        self.overrides = []         # the pack unit's hand-written overrides: (call, function)
        self.num_values = []        # (pname, count) of the general queries, in table order
        self.components = []        # (pname, count) of the parameter-array queries
        self.pixel_store = []       # pnames answered from the guest's pixel-store state
        self.local_queries = []     # the other pnames the general queries answer locally
        self.sys_core = []          # (slot name, where) the system library exports by name
        self.sys_cr = {}            # extension rows named "cr...": slot name -> where
        self.sys_alt = {}           # extension rows' alternative names: slot -> (name or None, where)
        self.sys_rows = []          # the extension rows, filled by the checks
        self.exp_lines = []         # (kind, words, where) of the driver's export lines
        self.entry_points = []      # the driver's entry points, filled by the checks
        self.icd_table = []         # the runtime's procedure table: entry points in table order

    @property
    def guarded_queries(self):
        return [q for q in self.queries if q.guard]

    @property
    def registry_slots(self):
        return [s for s in self.slots if not s.own]

    @property
    def own_slots(self):
        return [s for s in self.slots if s.own]

    @property
    def result_slots(self):
        return [s for s in self.slots if s.result != "void"]

    @property
    def boolean_slots(self):
        return [s for s in self.slots if s.result == "GLboolean"]

    @property
    def encoded_calls(self):
        return [c for row in self.rows for c in row.calls]

    def chosen_items(self):
        for slot in self.own_slots:
            for p in slot.params:
                if p.chosen_type:
                    yield slot.name, "type", p.type
                if p.chosen_name:
                    yield slot.name, "name", p.name


class Capability:
    """A cap line (or an isenabled line, which has enable=False) of capabilities.gld."""

    def __init__(self, name, value, where, options, enable=True):
        self.name = name
        self.value = value
        self.where = where
        self.enable = enable
        self.count = int(options.pop("count", "1"))
        self.limit = options.pop("limit", None)
        self.flag = options.pop("flag", None)
        self.bits = [b for b in options.pop("bits", "").split(",") if b]
        self.needs = [n for n in options.pop("needs", "").split("|") if n]
        self.message = options.pop("message", None)
        self.special = options.pop("special", None)
        answer = options.pop("isenabled", None)
        self.isenabled = 0 if answer == "no" else int(answer) if answer else self.count
        self.unknown = sorted(options)

    @property
    def indexed(self):
        return self.count > 1


class Query:
    """A query line of queries.gld."""

    def __init__(self, name, count, kind, source, where, options):
        self.name = name
        self.count = count
        self.kind = kind
        self.where = where
        self.computed = source[len("computed:"):] if source.startswith("computed:") else None
        self.sources = [] if self.computed else source.split(",")
        self.guard = None
        self.unit = None
        self.recover = False
        self.unknown = []
        self.value = None
        for option in options:
            key, _, value = option.partition("=")
            if key == "guard" and value:
                self.guard = value
            elif key == "unit" and value in ("active", "client"):
                self.unit = value
            elif option == "recover":
                self.recover = True
            else:
                self.unknown.append(option)

    def element(self, k):
        """The C expression of output element k."""
        if len(self.sources) == 1 and self.count > 1:
            return f"g->{self.sources[0]}[{k}]"
        source = self.sources[k]
        # A leading "!" negates the member (GL_INDEX_MODE).
        return f"!g->{source[1:]}" if source.startswith("!") else f"g->{source}"


class RoundTrip:
    """A roundtrip line of packspu.gld: the call, what its answer is swapped by, local."""

    def __init__(self, call, conversion, where, options):
        self.call = call
        self.where = where
        self.local = "local" in options
        self.handwritten = "handwritten" in options
        answers = [o[len("answer="):] for o in options if o.startswith("answer=")]
        self.answer_option = answers[-1] if answers else None
        self.answer = None          # the host's value count, a C expression (filled by the checks)
        self.unknown = [o for o in options if o not in ("local", "handwritten") and not o.startswith("answer=")]
        kind, _, count = conversion.partition(":")
        self.conversion = kind          # none, result, names, swap32, swap64
        self.count = count              # numvalues, components or a number of values

    @property
    def count_expr(self):
        if self.count == "numvalues":
            return "__numValues(pname)"
        if self.count == "components":
            return "lookupComponents(pname)"
        return self.count


ROUNDTRIP_CONVERSIONS = ("none", "result", "names", "swap32", "swap64")


def _read_packspu(model, words, where, problems):
    kind = words[0]
    if kind == "roundtrip":
        if len(words) < 3:
            problems.append(f"{where}: expected roundtrip CALL CONVERSION [local] [handwritten] [answer=COUNT]")
            return
        rt = RoundTrip(words[1], words[2], where, words[3:])
        if rt.unknown:
            problems.append(f"{where}: unknown options {', '.join(rt.unknown)}")
        if rt.conversion not in ROUNDTRIP_CONVERSIONS:
            problems.append(f"{where}: unknown conversion {rt.conversion!r}")
        elif (rt.conversion in ("swap32", "swap64")) != bool(rt.count):
            problems.append(f"{where}: swap32 and swap64 take a count (swap32:numvalues), no other does")
        model.roundtrips.append(rt)
    elif kind == "answer":
        if len(words) != 3:
            problems.append(f"{where}: expected answer CALL COUNT")
            return
        rt = RoundTrip(words[1], "none", where, ["answer=" + words[2]])
        rt.override_answer = True
        model.override_answers.append(rt)
    elif kind == "override":
        if len(words) != 3:
            problems.append(f"{where}: expected override CALL FUNCTION")
            return
        model.overrides.append((words[1], words[2], where))
    elif kind in ("numvalues", "components"):
        if len(words) < 3 or not words[1].isdigit():
            problems.append(f"{where}: expected {kind} COUNT PNAME...")
            return
        for text in words[2:]:
            if not re.fullmatch(r"0x[0-9A-Fa-f]+", text):
                problems.append(f"{where}: {text} is no hexadecimal pname")
                return
            getattr(model, "num_values" if kind == "numvalues" else kind).append(
                (int(text, 16), int(words[1]), where))
    else:
        for text in words[1:]:
            if not re.fullmatch(r"0x[0-9A-Fa-f]+", text):
                problems.append(f"{where}: {text} is no hexadecimal pname")
                return
            (model.pixel_store if kind == "pixelstore" else model.local_queries).append(int(text, 16))


def _check_packspu(model, problems):
    """Each round trip and override names a slot once; a round trip has its query encoder."""
    query_rows = {c for row in model.rows if row.has("Q") for c in row.calls}
    seen = {}
    for rt in model.roundtrips:
        slot = model.slot_by_name.get(rt.call)
        if slot is None:
            problems.append(f"{rt.where}: {rt.call} is no slot")
            continue
        rt.slot = slot
        if rt.call in seen:
            problems.append(f"{rt.where}: {rt.call} is also at {seen[rt.call]}")
        seen[rt.call] = rt.where
        if rt.handwritten == (rt.call in query_rows):
            problems.append(f"{rt.where}: {rt.call} " + ("has a generated query encoder" if rt.handwritten
                                                          else "has no query row; mark it handwritten"))
        if rt.conversion == "result" and slot.result == "void":
            problems.append(f"{rt.where}: {rt.call} returns nothing to swap")
        _answer_count(model, rt, problems)
    override_calls = {c for c, _, _ in model.overrides}
    for rt in model.override_answers:
        rt.slot = model.slot_by_name.get(rt.call)
        if rt.slot is None or rt.call not in override_calls or rt.call not in query_rows:
            problems.append(f"{rt.where}: {rt.call} is no query row of an override")
            continue
        _answer_count(model, rt, problems)
    for call, function, where in model.overrides:
        if call not in model.slot_by_name:
            problems.append(f"{where}: {call} is no slot")
        elif call in seen:
            problems.append(f"{where}: {call} is also at {seen[call]}")
        seen[call] = where
    model.override_slots = [(model.slot_by_name[c], f) for c, f, _ in model.overrides
                            if c in model.slot_by_name]
    counts = {}
    for value, count, where in model.num_values:
        if counts.setdefault(value, count) != count:
            problems.append(f"{where}: 0x{value:X} counts {count} here and {counts[value]} before")
    for name, values in (("components", [v for v, _, _ in model.components]),
                         ("pixelstore and localquery", model.pixel_store + model.local_queries)):
        repeated = sorted({v for v in values if values.count(v) > 1})
        if repeated:
            problems.append(f"{name}: " + ", ".join(f"0x{v:X}" for v in repeated) + " repeat")


def _answer_count(model, rt, problems):
    """How many values the host writes back for a generated query: the option, else what the
    swap conversion counts, else n for the name generators; a result is always one value."""
    row = next((r for r in model.rows if rt.call in r.calls and r.has("Q")), None)
    if rt.handwritten or row is None or row.has("X"):
        if rt.answer_option:
            problems.append(f"{rt.where}: {rt.call} is not answered by the generated host table")
        return
    model.answers.append((rt, row))
    if rt.slot.result != "void":
        if rt.answer_option not in (None, "1"):
            problems.append(f"{rt.where}: {rt.call} answers its result, one value")
        rt.answer = "1"
        return
    if rt.answer_option == "0":
        model.answers.pop()
    elif rt.answer_option:
        rt.answer = {"numvalues": "croglNumValues(pname)",
                     "components": "croglComponents(pname)"}.get(rt.answer_option, rt.answer_option)
    elif rt.count:
        rt.answer = {"numvalues": "croglNumValues(pname)",
                     "components": "croglComponents(pname)"}.get(rt.count, rt.count)
    elif rt.conversion == "names" or rt.call.startswith("Gen"):
        rt.answer = "n"
    else:
        problems.append(f"{rt.where}: {rt.call} needs answer=COUNT, the values the host writes back")


def _host_num_values(model):
    """The general queries' counts as the host answers them: the pack unit's table, then the
    state tracker's queries for the pnames that table leaves out."""
    counts = {}
    for value, count, _ in model.num_values:
        counts.setdefault(value, count)
    for q in model.queries:
        if q.value is not None:
            counts.setdefault(q.value, q.count)
    return sorted(counts.items())


QUERY_KINDS = ("flag", "unsigned", "signed", "float", "nfloat", "nfloat-double", "double",
               "ndouble", "pattern")
QUERY_COUNTS = (1, 2, 3, 4, 16)


def _read_capability(model, words, where, problems):
    import shlex
    try:
        words = shlex.split(" ".join(words))
    except ValueError as error:
        problems.append(f"{where}: {error}")
        return
    if len(words) < 3 or not re.fullmatch(r"0x[0-9A-Fa-f]+", words[2]):
        problems.append(f"{where}: expected {words[0]} NAME VALUE OPTION=VALUE...")
        return
    options = {}
    for option in words[3:]:
        key, eq, value = option.partition("=")
        if not eq:
            problems.append(f"{where}: expected OPTION=VALUE, not {option!r}")
            return
        options[key] = value
    cap = Capability(words[1], int(words[2], 16), where, options, enable=words[0] == "cap")
    if cap.unknown:
        problems.append(f"{where}: unknown options {', '.join(cap.unknown)}")
    if cap.special not in (None, "colormaterial", "client", "unit0"):
        problems.append(f"{where}: unknown special {cap.special!r}")
    if not cap.flag and cap.special != "client":
        problems.append(f"{where}: {cap.name} has no flag")
    model.caps.append(cap)


def _read_query(model, words, where, problems):
    if len(words) < 5 or not words[2].isdigit():
        problems.append(f"{where}: expected query NAME COUNT KIND SOURCE [OPTION]...")
        return
    q = Query(words[1], int(words[2]), words[3], words[4], where, words[5:])
    if q.unknown:
        problems.append(f"{where}: unknown options {', '.join(q.unknown)}")
    if q.kind not in QUERY_KINDS:
        problems.append(f"{where}: unknown kind {q.kind!r}")
    if q.count not in QUERY_COUNTS:
        problems.append(f"{where}: {q.name} writes {q.count} values; a query writes 1, 2, 3, 4 or 16")
    if not q.computed and len(q.sources) not in (1, q.count):
        problems.append(f"{where}: {q.name} names {len(q.sources)} members for {q.count} values")
    model.queries.append(q)


def _check_states(model, problems):
    """Names known to the registry, values of its own, each pname and capability once."""
    values = {}
    for name, text in model.enums:
        try:
            values[name] = int(text.rstrip("uUlL"), 0)
        except ValueError:
            pass
    seen = {}
    for q in model.queries:
        if q.name not in values:
            problems.append(f"{q.where}: {q.name} is no enumerant of the registry")
            continue
        q.value = values[q.name]
        if q.value in seen:
            problems.append(f"{q.where}: {q.name} repeats {seen[q.value]}")
        seen[q.value] = q.name
    taken = {}
    for cap in model.caps:
        if cap.name in values and values[cap.name] != cap.value:
            problems.append(f"{cap.where}: {cap.name} is 0x{values[cap.name]:X}, not 0x{cap.value:X}")
        for v in range(cap.value, cap.value + cap.count):
            if v in taken:
                problems.append(f"{cap.where}: 0x{v:X} is also {taken[v]}")
            taken[v] = cap.name


# ---- reading -------------------------------------------------------------------------------

SIGNATURE = re.compile(r"^(?P<result>[\w ]+?\**)\s*\((?P<params>.*)\)$")
PARAM = re.compile(r"^(?P<ctype>\[chosen\]\s*)?(?P<type>[\w ]+?\s*\**)\s*(?P<cname>\[chosen\]\s*)?(?P<name>\w+)$")
FIELD = re.compile(r"^(\d+) (\w+) (\S+)(?: \(([^)]*)\))?$")
ELEMENT = re.compile(r"^(\w+)\[(\d+)\]$")
KIND_TOKEN = re.compile(r"P:[^\s\[]+(?:\[[^\]]*\])?|\S+")
P_KIND = re.compile(r"^P:(\w+)(?:\.([a-z]+\d))?(?:\[(texture|unit 0|index)\])?$")


def _normal_type(text):
    text = re.sub(r"\s+", " ", text.strip())
    return re.sub(r"\s*\*", " *", text).replace("* *", "**")


def _parse_signature(text, where, problems):
    m = SIGNATURE.match(text.strip())
    if not m:
        problems.append(f"{where}: expected RESULT (PARAMETERS), not {text!r}")
        return None, []
    params = []
    inner = m.group("params").strip()
    for part in ([] if inner == "" else inner.split(",")):
        pm = PARAM.match(part.strip())
        if not pm:
            problems.append(f"{where}: cannot read the parameter {part.strip()!r}")
            continue
        params.append(Param(_normal_type(pm.group("type")), pm.group("name"),
                            bool(pm.group("ctype")), bool(pm.group("cname"))))
    return _normal_type(m.group("result")), params


def _parse_row(line, where, problems):
    cells = [c.strip() for c in line.split("|")]
    if len(cells) not in (5, 6):
        problems.append(f"{where}: an encoder row has 5 or 6 columns, not {len(cells)}")
        return None
    row = Row([c.strip() for c in cells[0].split("/")], where)
    op = cells[1].split()
    if len(op) == 2 and op[0] == "ext" and op[1].isdigit():
        row.extended, row.number = True, int(op[1])
    elif len(op) == 2 and re.fullmatch(r"CR_\w+_OPCODE", op[0]) and op[1].isdigit():
        row.opcode_name, row.number = op[0], int(op[1])
    else:
        problems.append(f"{where}: bad opcode {cells[1]!r} (CR_NAME_OPCODE N or ext N)")
        return None
    if not cells[2].isdigit():
        problems.append(f"{where}: bad length {cells[2]!r}")
        return None
    row.length = int(cells[2])
    if cells[3] != "-":
        for text in cells[3].split(";"):
            fm = FIELD.match(text.strip())
            if not fm or fm.group(2) not in WIRE_TYPES:
                problems.append(f"{where}: bad field {text.strip()!r}")
                return None
            note = fm.group(4)
            row.fields.append(Field(int(fm.group(1)), fm.group(2), fm.group(3),
                                    element=note if note and ELEMENT.match(note) else None,
                                    constant=note == "constant"))
            if note and note != "constant" and not ELEMENT.match(note):
                problems.append(f"{where}: unknown field note ({note})")
    row.kinds = KIND_TOKEN.findall(cells[4])
    if len(cells) == 6:
        for note in cells[5].split():
            if note.startswith("null="):
                row.nulls = note[5:].split(",")
            elif note == "quiet":
                row.quiet = True
            elif note == "swap=filler-as-is":
                row.swap_filler_as_is = True
            else:
                problems.append(f"{where}: unknown note {note!r}")
    return row


def _read(model, path, problems):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = raw.split("//", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] in ("cap", "isenabled"):
            _read_capability(model, words, where, problems)
            continue
        if words[0] == "query":
            _read_query(model, words, where, problems)
            continue
        if words[0] in ("noexport", "alias", "noop", "noproc", "plain", "icd"):
            model.exp_lines.append((words[0], words[1:], where))
            continue
        if words[0] in ("syscore", "syscr", "sysalt"):
            _read_sysgl(model, words, where, problems)
            continue
        if words[0] in ("roundtrip", "answer", "override", "numvalues", "components", "pixelstore", "localquery"):
            _read_packspu(model, words, where, problems)
            continue
        if "|" in line:
            row = _parse_row(line, where, problems)
            if row:
                model.rows.append(row)
            continue
        if words[0] in ("opcode", "sub"):
            if len(words) < 3 or not words[1].isdigit():
                problems.append(f"{where}: expected {words[0]} NUMBER NAME")
                continue
            reserved = None
            if len(words) > 3:
                if len(words) != 5 or words[3] != "reserved" or words[4] not in RESERVED_WHY:
                    problems.append(f"{where}: expected 'reserved {'|'.join(RESERVED_WHY)}'")
                    continue
                reserved = words[4]
            if words[0] == "opcode" and reserved:
                problems.append(f"{where}: main opcodes are never reserved")
            (model.main if words[0] == "opcode" else model.subs).append(
                Opcode(int(words[1]), words[2], where, reserved))
        elif words[0] == "extended":
            if len(words) != 2 or not words[1].isdigit():
                problems.append(f"{where}: expected extended NUMBER")
                continue
            model.extended = (int(words[1]), where)
        elif words[0] == "rename":
            if len(words) != 4:
                problems.append(f"{where}: expected rename CALL REGISTRY-NAME ROW-NAME")
                continue
            model.renames[(words[1], words[2])] = [words[3], where, False]
        else:
            fixed = words[0] == "fixed"
            if fixed:
                words = words[1:]
            if words and words[0] == "own":
                if len(words) < 3:
                    problems.append(f"{where}: expected own NAME RESULT (PARAMETERS)")
                    continue
                result, params = _parse_signature(" ".join(words[2:]), where, problems)
                model.slots.append(Slot(words[1], where, own=True, fixed=fixed, result=result,
                                        params=params))
            elif len(words) == 1 and re.fullmatch(r"[A-Za-z]\w*", words[0]):
                model.slots.append(Slot(words[0], where, fixed=fixed))
            else:
                problems.append(f"{where}: cannot read {line!r}")


class SysRow:
    """One row of the system loader's extension table."""

    def __init__(self, slot, full, alt):
        self.slot = slot
        self.full = full
        self.alt = alt


def _read_sysgl(model, words, where, problems):
    if words[0] == "syscore" and len(words) == 2:
        model.sys_core.append((words[1], where))
    elif words[0] == "syscr" and len(words) == 2:
        model.sys_cr[words[1]] = where
    elif words[0] == "sysalt" and len(words) == 3:
        model.sys_alt[words[1]] = (None if words[2] == "-" else words[2], where)
    else:
        problems.append(f"{where}: expected syscore NAME, syscr NAME or sysalt NAME FULL-NAME|-")


def _check_sysgl(model, problems):
    """The core list and the extension rows name every slot once, in byte order."""
    slots = model.slot_by_name
    core = [name for name, _ in model.sys_core]
    for (name, where), after in zip(model.sys_core, core[1:]):
        if name.encode() >= after.encode():
            problems.append(f"{where}: syscore {after} is out of byte order")
    for name, where in model.sys_core:
        if name not in slots:
            problems.append(f"{where}: syscore {name} names no slot")
    core_set = set(core)
    for name, (_, where) in list(model.sys_alt.items()) + [(n, (None, w)) for n, w in model.sys_cr.items()]:
        if name not in slots or name in core_set:
            problems.append(f"{where}: {name} is no extension row")
    if len(core_set) != len(core):
        problems.append("a syscore name repeats")
    model.sys_rows = []
    for name in sorted((s.name for s in model.slots if s.name not in core_set), key=str.encode):
        full = ("cr" if name in model.sys_cr else "gl") + name
        if name in model.sys_alt:
            alt = model.sys_alt[name][0]
        elif name.endswith(("ARB", "EXT")):
            alt = "gl" + name[:-3]
        else:
            alt = None
        model.sys_rows.append(SysRow(slots[name], full, alt))
    model.sys_core_slots = [slots[name] for name in core if name in slots]


class EntryPoint:
    """One exported entry point of the client driver: cr_gl<name>, jumping through a slot, or
    returning at once (slot None)."""

    def __init__(self, name, slot):
        self.name = name
        self.slot = slot
        self.plain = False       # exported as gl<name> too
        self.by_name = True      # handed out by the name lookup


def _check_exports(model, problems):
    slots = model.slot_by_name
    points = {}
    hidden = set()
    for kind, words, where in model.exp_lines:
        want = 2 if kind == "alias" else 1
        if len(words) != want:
            problems.append(f"{where}: expected {kind} NAME{' SLOT' if kind == 'alias' else ''}")
            continue
        name = words[0]
        if kind == "noexport":
            if name not in slots:
                problems.append(f"{where}: noexport {name} names no slot")
            hidden.add(name)
        elif kind in ("alias", "noop"):
            target = slots.get(words[1]) if kind == "alias" else None
            if name in slots or name in points or (kind == "alias" and target is None):
                problems.append(f"{where}: {kind} {name} clashes with a slot or another name, or names no slot")
                continue
            points[name] = EntryPoint(name, target)
    for slot in model.slots:
        if slot.name not in hidden:
            points[slot.name] = EntryPoint(slot.name, slot)
    for kind, words, where in model.exp_lines:
        if kind in ("noproc", "plain") and len(words) == 1:
            point = points.get(words[0])
            if point is None:
                problems.append(f"{where}: {kind} {words[0]} is no entry point")
            elif kind == "noproc":
                point.by_name = False
            else:
                point.plain = True
    model.entry_points = sorted(points.values(), key=lambda p: ("gl" + p.name).encode())
    seen = set()
    for kind, words, where in model.exp_lines:
        if kind != "icd":
            continue
        point = points.get(words[0]) if len(words) == 1 else None
        if point is None or not point.plain or point.slot is None or words[0] in seen:
            problems.append(f"{where}: icd {' '.join(words)} is no plain entry point with a slot, or comes twice")
            continue
        seen.add(words[0])
        model.icd_table.append(point)


def _read_registry(model, path, problems):
    """Signatures of the registry slots, and the GL types and enumerants for cr_gl.h."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        problems.append(f"{path}: cannot read the registry: {error}")
        return {}
    commands = {}
    for command in root.find("commands").findall("command"):
        proto = command.find("proto")
        name = proto.find("name").text
        result = _normal_type("".join(proto.itertext())[:-len(name)])
        params = []
        for p in command.findall("param"):
            pname = p.find("name").text
            params.append(Param(_normal_type("".join(p.itertext())[:-len(pname)]), pname))
        commands[name] = (result, params)
    for t in root.find("types").findall("type"):
        if t.get("api") not in (None, "gl") or t.get("name") == "khrplatform":
            continue
        model.types.append("".join(x if isinstance(x, str) else "" for x in _type_text(t)))
    seen = set()
    for enums in root.findall("enums"):
        for e in enums.findall("enum"):
            name = e.get("name")
            if e.get("api") not in (None, "gl") or name in seen:
                continue
            seen.add(name)
            model.enums.append((name, e.get("value") + (e.get("type") or "")))
    return commands


def _type_text(element):
    """The C text of a registry type, with the calling convention spelled APIENTRY."""
    yield element.text or ""
    for child in element:
        yield "APIENTRY" if child.tag == "apientry" else (child.text or "")
        yield child.tail or ""


# ---- checking ------------------------------------------------------------------------------

def _scalar_of(name):
    """Color3fv -> Color3f, WindowPos2dvARB -> WindowPos2dARB; None for a non-vector name."""
    m = re.fullmatch(r"(\w+?)v(ARB|EXT|NV)?", name)
    return m.group(1) + (m.group(2) or "") if m else None


def _check_slots(model, commands, problems):
    seen = {}
    previous = None
    for index, slot in enumerate(model.slots):
        slot.index = index
        if slot.name in seen:
            problems.append(f"{slot.where}: slot {slot.name} repeats {seen[slot.name]}")
        seen[slot.name] = slot.where
        if not slot.fixed:
            if previous and previous.name >= slot.name:
                problems.append(f"{slot.where}: slot {slot.name} is out of byte order "
                                f"(after {previous.name})")
            previous = slot
        registry = commands.get("gl" + slot.name)
        if slot.own:
            if registry:
                problems.append(f"{slot.where}: gl{slot.name} is in the registry: "
                                "its signature comes from there")
        elif registry is None:
            problems.append(f"{slot.where}: gl{slot.name} is not in the registry; "
                            "describe it as an own slot")
        else:
            slot.result, slot.params = registry
    model.slot_by_name = {s.name: s for s in model.slots}


def _check_numbering(items, kind, problems, slots):
    for expected, item in enumerate(items):
        if item.number != expected:
            problems.append(f"{item.where}: {kind} {item.number} stands where {expected} belongs")
            return
    names = set()
    for item in items:
        if item.name not in slots:
            problems.append(f"{item.where}: {kind} {item.number} names {item.name}, no slot")
        if item.name in names:
            problems.append(f"{item.where}: {item.name} has two {kind} numbers")
        names.add(item.name)


def _check_opcodes(model, problems):
    slots = model.slot_by_name
    _check_numbering(model.main, "opcode", problems, slots)
    _check_numbering(model.subs, "sub-opcode", problems, slots)
    for before, after in zip(model.main, model.main[1:]):
        if before.name >= after.name:
            problems.append(f"{after.where}: opcode {after.name} is out of byte order")
    if model.extended is None:
        problems.append("the extended opcode is not described")
    elif model.extended[0] != len(model.main):
        problems.append(f"{model.extended[1]}: the extended opcode follows the last main "
                        f"opcode: {len(model.main)}")
    both = {o.name for o in model.main} & {o.name for o in model.subs}
    for name in sorted(both):
        problems.append(f"{name} has a main opcode and a sub-opcode")
    model.main_by_name = {o.name: o for o in model.main}
    model.sub_by_name = {o.name: o for o in model.subs}


def _expected_fields(model, row, slot, problems):
    """The (type, name) list the registry asks for, from the scalar call of a row."""
    fields = []
    for p in slot.params:
        name = model.renames.get((slot.name, p.name), [p.name])[0]
        if (slot.name, p.name) in model.renames:
            model.renames[(slot.name, p.name)][2] = True
        if p.is_pointer:
            fields.append(("ptr", name))
        elif p.base_type in GL_TO_WIRE:
            fields.append((GL_TO_WIRE[p.base_type], name))
        else:
            problems.append(f"{row.where}: {slot.name}'s {p.name} has the type {p.type}, "
                            "which no packet field carries")
            return None
    if row.has("Q"):
        if slot.result != "void":
            fields.append(("ptr", "return_value"))
        fields.append(("ptr", "writeback"))
    if not fields and not row.extended:
        fields.append(("u32", FILLER))
    return fields


def _check_row(model, row, problems):
    where = row.where
    for call in row.calls:
        if call not in model.slot_by_name:
            problems.append(f"{where}: {call} is no slot")
            return
    scalar_name = row.calls[0]
    if len(row.calls) == 1 and row.has("V"):
        scalar_name = _scalar_of(row.calls[0]) or row.calls[0]
    if len(row.calls) == 2 and _scalar_of(row.calls[1]) != row.calls[0]:
        problems.append(f"{where}: {row.calls[1]} is not the vector form of {row.calls[0]}")
    if len(row.calls) > 2:
        problems.append(f"{where}: a row holds one call or a scalar and its vector form")
    vector = row.calls[-1] if (len(row.calls) == 2 or row.has("V")) else None

    # The number of the row is its scalar's.
    table = model.sub_by_name if row.extended else model.main_by_name
    owner = table.get(scalar_name)
    if owner is None:
        problems.append(f"{where}: {scalar_name} has no "
                        f"{'sub-opcode' if row.extended else 'main opcode'}")
    elif owner.number != row.number:
        problems.append(f"{where}: {scalar_name} is {'ext' if row.extended else 'opcode'} "
                        f"{owner.number}, not {row.number}")
    elif not row.extended and row.opcode_name != owner.constant:
        problems.append(f"{where}: opcode {row.number} is {owner.constant}, not {row.opcode_name}")

    # Length and field layout.
    if row.length % 4 or not 4 <= row.length <= 48 or (row.extended and row.length < 8):
        problems.append(f"{where}: length {row.length} is not a multiple of 4 from "
                        f"{8 if row.extended else 4} to 48")
    end = 8 if row.extended else 0
    for field in row.fields:
        if field.offset < end:
            problems.append(f"{where}: field {field.name} at {field.offset} overlaps what "
                            f"ends at {end}")
        elif field.offset > end:
            problems.append(f"{where}: a gap before field {field.name} at {field.offset}")
        end = max(end, field.end)
    if end > row.length or row.length - end >= 4:
        problems.append(f"{where}: the fields end at {end}, which a length of {row.length} "
                        "does not fit")

    # Kinds and notes.
    frames = [k for k in row.kinds if k in ("S", "C")]
    if len(frames) != 1:
        problems.append(f"{where}: a row takes one frame, S or C")
    for kind in row.kinds:
        if kind not in ("S", "C", "V", "Q", "X") and not P_KIND.match(kind):
            problems.append(f"{where}: unknown kind {kind}")
        m = P_KIND.match(kind)
        if m and m.group(1) not in KIND_ATTRIBUTES:
            problems.append(f"{where}: unknown attribute {m.group(1)}")
    if bool(vector) != row.has("V"):
        problems.append(f"{where}: kind V goes with a vector form")
    if row.has("V") != bool(row.nulls):
        problems.append(f"{where}: a vector form names the arrays it tests for NULL (null=...)")
    if row.has("Q") and [f.type for f in row.fields[-2:]] != ["ptr", "ptr"]:
        problems.append(f"{where}: a query ends in its result and writeback pointers")
    if row.swap_filler_as_is and not any(f.constant for f in row.fields):
        problems.append(f"{where}: swap=filler-as-is without a filler")

    # Names and types against the registry.
    slot = model.slot_by_name.get(scalar_name)
    if slot is None:
        problems.append(f"{where}: {scalar_name} is no slot")
        return
    expected = _expected_fields(model, row, slot, problems)
    if expected is None:
        return
    arrays = {}
    if vector:
        vslot = model.slot_by_name[vector]
        arrays = {p.name: p for p in vslot.params if p.is_pointer}
    counters = {}
    got = []
    for field in row.fields:
        name = field.name
        element = field.element
        if element is None and ELEMENT.match(name):
            element = name                  # a vector form alone names only the element
            name = None
        if element:
            array, index = ELEMENT.match(element).groups()
            if array not in arrays:
                problems.append(f"{where}: {element} is no array parameter of {vector}")
            elif int(index) != counters.get(array, 0):
                problems.append(f"{where}: {element} is out of order")
            counters[array] = int(index) + 1
        got.append((field.type, name, element))
    if len(got) != len(expected):
        problems.append(f"{where}: {scalar_name} carries {len(expected)} fields "
                        f"({', '.join(n for _, n in expected)}), the row {len(got)}")
        return
    for (etype, ename), (gtype, gname, element) in zip(expected, got):
        if gname is not None and gname != ename:
            problems.append(f"{where}: field {gname} is {scalar_name}'s {ename}")
        if gtype != etype:
            problems.append(f"{where}: field {gname or element} travels as {etype}, not {gtype}")


def _check_rows(model, problems):
    seen = {}
    for row in model.rows:
        for call in row.calls:
            if call in seen:
                problems.append(f"{row.where}: {call} already has the row at {seen[call]}")
            seen[call] = row.where
        _check_row(model, row, problems)
    # Rows follow the slots, whose order is that of the names but for the fixed few.
    indices = [model.slot_by_name[row.calls[0]].index for row in model.rows
               if row.calls[0] in model.slot_by_name]
    for before, after, row in zip(indices, indices[1:], model.rows[1:]):
        if before >= after:
            problems.append(f"{row.where}: row {row.calls[0]} is out of slot order")
    for (call, name), (_, where, used) in model.renames.items():
        if not used:
            problems.append(f"{where}: rename of {call}'s {name} is used by no row")


def load(files, registry):
    model = Model()
    problems = []
    for path in files:
        try:
            _read(model, path, problems)
        except OSError as error:
            problems.append(f"{path}: {error.strerror}")
    commands = _read_registry(model, registry, problems)
    if not problems:
        _check_slots(model, commands, problems)
    if not problems:
        _check_opcodes(model, problems)
        _check_rows(model, problems)
        _check_states(model, problems)
        _check_packspu(model, problems)
        model.host_num_values = _host_num_values(model)
        _check_sysgl(model, problems)
        _check_exports(model, problems)
    if problems:
        raise DescriptionError(problems)
    return model
