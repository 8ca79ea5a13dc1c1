"""The API description: reader, model and consistency checks.

The description is a set of .qidl files read as one model. The format, by example:

    // A comment runs to the end of the line.
    enum SessionState {
        Null = 0;
        Unlocked = 1;
        Global = [chosen] 2;             // a value the project chose
    }

    forward interface IMachine;          // named by others, members described later

    interface IEvent : IDispatch         // every interface names its base
    uuid 6e0a7b0c-0d9a-4d8e-9c9d-3f1f1f6a2b10
    {
        readonly attribute QuilEventType Type get aType;
        attribute long64 WinId get [chosen] aWinId put [chosen] aWinId;
        method WaitProcessed(in long aTimeout, retval boolean aResult);
        method SetProcessed();
    }

    interface IMachineStateChangedEvent : IMachineEvent
    uuid ...
    event OnMachineStateChanged waitable // its QuilEventType member; waitable is optional
    { ... }

    platform interface IErrorInfo : IUnknown   // declared by the platform's headers
    uuid ...
    { ... }

    internal interface IInternalMachineControl : IDispatch  // between server and machine process
    uuid ...
    { ... }

    coclass Session                      // a creatable class: its class id and interfaces,
    uuid ...                             // the default interface first
    {
        interface ISession;
        interface IInternalSessionControl;
    }

    appid QuilSVC uuid ...;              // a server's application id (APPID_QuilSVC)
    library QuilAPI uuid ...;            // the type library's id (LIBID_QuilAPI)

Members stand in vtable order. An attribute is one member (its getter) or two (getter, then
setter); "get" and "put" name the parameter of each. Parameters are "in", "out" or
"retval" (the result the type library marks as return value; at most one, and last).
Types: boolean, octet, short, ushort, long, ulong, long64, ulong64, wstring, uuid (a string
that carries the text form of a UUID; the type library marks it apart from other strings,
because the transport and the GUI wrappers pass the two differently), guid, octetptr (the
address of memory that one side owns, passed through and never copied; only for interfaces
used within one process), an enumeration, an interface, or sequence<T>.
Enumeration values are decimal (no leading zeros) or 0x and hexadecimal digits. A name is
a method's or an attribute's, never both, within an interface and its bases.
"[chosen]" before a name or an enumeration value marks what the project chose where the
interface definitions give nothing. "?" stands for a name or value still to be filled in;
the checks refuse it, as they refuse any other gap.
"""

import re
import uuid as uuidlib

SCALARS = ("boolean", "octet", "short", "ushort", "long", "ulong", "long64", "ulong64",
           "wstring", "uuid", "guid", "octetptr")

# The platform's root interfaces: not described, not counted, their slots come first.
ROOTS = {
    "IUnknown": (None, ("QueryInterface", "AddRef", "Release")),
    "IDispatch": ("IUnknown", ("GetTypeInfoCount", "GetTypeInfo", "GetIDsOfNames", "Invoke")),
}

BLANK = "?"


class DescriptionError(Exception):
    """Every problem found, one per line, each with its file and line."""

    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = problems


class Name:
    """A name or value of the description, with where it stands and whether it was chosen."""

    def __init__(self, text, chosen, where):
        self.text = text
        self.chosen = chosen
        self.where = where

    def __str__(self):
        return self.text


class TypeRef:
    def __init__(self, name, element=None, where=None):
        self.name = name            # "sequence" for arrays
        self.element = element      # TypeRef of the elements of a sequence
        self.where = where
        self.kind = None            # scalar, enum, interface or sequence, set by the checks

    def __str__(self):
        return f"sequence<{self.element}>" if self.element else self.name


class Param:
    def __init__(self, direction, type_, name):
        self.direction = direction  # in, out, retval
        self.type = type_
        self.name = name


class Member:
    """One vtable slot: an attribute's getter or setter, or a method."""

    def __init__(self, kind, name, params, where, interface):
        self.kind = kind            # get, put, method
        self.name = name            # the attribute's or method's name (a Name)
        self.params = params
        self.where = where
        self.interface = interface  # name of the declaring interface
        self.slot = None

    @property
    def result_kind(self):
        """What the member returns: none, or the kind of its retval parameter's type."""
        if self.params and self.params[-1].direction == "retval":
            return self.params[-1].type.kind
        return "none"

    @property
    def has_array(self):
        return any(p.type.kind == "sequence" for p in self.params)

    @property
    def is_method(self):
        return self.kind == "method"

    @property
    def cpp_name(self):
        if self.kind == "method":
            return self.name.text
        return f"{self.kind}_{self.name.text}"


class Enum:
    def __init__(self, name, values, where):
        self.name = name
        self.values = values        # list of (Name, Name-with-int-text)
        self.where = where

    def has(self, member):
        return any(name.text == member for name, _ in self.values)

    def value_of(self, member):
        for name, value in self.values:
            if name.text == member:
                return number(value.text)
        return None


class Interface:
    def __init__(self, name, base, where, *, iid=None, platform=False, forward=False,
                 root=False, event=None, waitable=False, internal=False):
        self.name = name
        self.base = base            # name of the base, None for IUnknown
        self.where = where
        self.iid = iid              # Name holding the text form
        self.platform = platform
        self.internal = internal    # used only between the API server and a machine process
        self.forward = forward
        self.root = root
        self.event = event          # Name of the QuilEventType member, or None
        self.waitable = waitable
        self.own = []               # Members in slot order
        self.base_ref = None        # resolved base Interface
        self.event_type = None      # the event type number

    @property
    def origin(self):
        return "platform" if self.platform else "internal" if self.internal else "described"

    @property
    def counted(self):
        return not (self.root or self.forward)

    @property
    def chain(self):
        """The interface and its bases, most derived first."""
        node = self
        while node is not None:
            yield node
            node = node.base_ref

    @property
    def first_slot(self):
        return self.base_ref.last_slot + 1 if self.base_ref else 0

    @property
    def last_slot(self):
        return self.first_slot + len(self.own) - 1

    @property
    def own_count(self):
        return len(self.own) if self.counted else 0

    @property
    def total_count(self):
        """Own members plus those of the bases, the platform's roots not counted."""
        return sum(node.own_count for node in self.chain)

    @property
    def slots(self):
        """Every counted member of the interface and its bases, in slot order."""
        return [m for node in reversed(list(self.chain)) if node.counted for m in node.own]

    @property
    def all_members(self):
        """Every member including the roots', in slot order."""
        return [m for node in reversed(list(self.chain)) for m in node.own]

    def derives_from(self, other):
        return any(node.name == other for node in self.chain)

    def iid_fields(self):
        value = uuidlib.UUID(self.iid.text)
        raw = value.bytes
        return (int.from_bytes(raw[0:4], "big"), int.from_bytes(raw[4:6], "big"),
                int.from_bytes(raw[6:8], "big"), list(raw[8:16]))


class CoClass:
    """A creatable class: its fixed class id and the interfaces it implements."""

    def __init__(self, name, clsid, interfaces, where, kind="coclass"):
        self.name = name
        self.clsid = clsid          # Name holding the text form
        self.interfaces = interfaces  # list of (name, where), the default first
        self.where = where
        self.kind = kind            # "coclass", or "appid" / "library" for a fixed id alone

    def clsid_fields(self):
        raw = uuidlib.UUID(self.clsid.text).bytes
        return (int.from_bytes(raw[0:4], "big"), int.from_bytes(raw[4:6], "big"),
                int.from_bytes(raw[6:8], "big"), list(raw[8:16]))


TOKEN = re.compile(r"""
    (?P<space>\s+|//[^\n]*)
  | (?P<uuid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)
  | (?P<number>-?\d[0-9A-Za-z_]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[{}();:,<>=?\[\]])
""", re.VERBOSE)


# What an enumeration value may be: decimal without leading zeros, or 0x and hexadecimal
# digits. A leading zero is refused because C++ would read "010" as octal.
NUMBER = re.compile(r"-?(?:0[xX][0-9A-Fa-f]+|0|[1-9][0-9]*)")


def number(text):
    """The value of an enumeration value's text, or None when it is blank or unreadable."""
    return int(text, 0) if NUMBER.fullmatch(text) else None


class Reader:
    """Turns one file into model objects; syntax errors stop the file at once."""

    def __init__(self, path, text):
        self.path = path
        self.tokens = []
        line = 1
        pos = 0
        while pos < len(text):
            m = TOKEN.match(text, pos)
            if not m:
                raise DescriptionError([f"{path}:{line}: unexpected character {text[pos]!r}"])
            if m.lastgroup != "space":
                self.tokens.append((m.lastgroup, m.group(), line))
            line += m.group().count("\n")
            pos = m.end()
        self.index = 0

    def where(self):
        line = self.tokens[self.index][2] if self.index < len(self.tokens) else (
            self.tokens[-1][2] if self.tokens else 1)
        return f"{self.path}:{line}"

    def peek(self, offset=0):
        i = self.index + offset
        return self.tokens[i][1] if i < len(self.tokens) else None

    def fail(self, what):
        found = self.peek()
        raise DescriptionError([f"{self.where()}: expected {what}, found "
                                f"{'the end of the file' if found is None else repr(found)}"])

    def take(self, expected=None, kind=None):
        if self.index >= len(self.tokens):
            self.fail(expected or kind)
        tkind, text, _ = self.tokens[self.index]
        if expected is not None and text != expected:
            self.fail(repr(expected))
        if kind is not None and tkind != kind:
            self.fail(kind)
        self.index += 1
        return text

    def accept(self, text):
        if self.peek() == text:
            self.index += 1
            return True
        return False

    def ident(self, what="a name"):
        if self.index < len(self.tokens) and self.tokens[self.index][0] == "ident":
            return self.take()
        self.fail(what)

    def chosen(self):
        if self.peek() == "[":
            where = self.where()
            self.take("[")
            if self.take(kind="ident") != "chosen":
                raise DescriptionError([f"{where}: the only mark is [chosen]"])
            self.take("]")
            return True
        return False

    def name(self, what="a name"):
        """A name that may be marked chosen or left blank."""
        chosen = self.chosen()
        where = self.where()
        if self.accept(BLANK):
            return Name(BLANK, chosen, where)
        return Name(self.ident(what), chosen, where)

    def type_ref(self):
        where = self.where()
        name = self.ident("a type")
        if name == "sequence":
            self.take("<")
            element = self.type_ref()
            self.take(">")
            return TypeRef("sequence", element, where)
        return TypeRef(name, None, where)

    def read(self):
        enums, interfaces, coclasses = [], [], []
        expected = ("enum, interface, platform interface, internal interface, forward interface, coclass, "
                    "appid or library")
        while self.index < len(self.tokens):
            where = self.where()
            word = self.ident(expected)
            if word == "enum":
                enums.append(self.enum(where))
            elif word == "forward":
                self.take("interface")
                interfaces.append(Interface(self.ident("an interface name"), None, where,
                                            forward=True))
                self.take(";")
            elif word == "platform":
                self.take("interface")
                interfaces.append(self.interface(where, platform=True))
            elif word == "internal":
                self.take("interface")
                interfaces.append(self.interface(where, internal=True))
            elif word == "interface":
                interfaces.append(self.interface(where))
            elif word == "coclass":
                coclasses.append(self.coclass(where))
            elif word in ("appid", "library"):
                coclasses.append(self.fixed_id(where, word))
            else:
                self.index -= 1
                self.fail(expected)
        return enums, interfaces, coclasses

    def class_uuid(self):
        """The "uuid" clause of a class or a fixed id: its text, or a blank left to fill in."""
        self.take("uuid")
        uwhere = self.where()
        if self.accept(BLANK):
            return Name(BLANK, False, uwhere)
        return Name(self.take(kind="uuid").lower(), False, uwhere)

    def fixed_id(self, where, kind):
        name = self.ident("a name")
        clsid = self.class_uuid()
        self.take(";")
        return CoClass(name, clsid, [], where, kind)

    def coclass(self, where):
        name = self.ident("a class name")
        clsid = self.class_uuid()
        self.take("{")
        interfaces = []
        while not self.accept("}"):
            iwhere = self.where()
            self.take("interface")
            interfaces.append((self.ident("an interface name"), iwhere))
            self.take(";")
        return CoClass(name, clsid, interfaces, where)

    def enum(self, where):
        name = self.ident("an enumeration name")
        self.take("{")
        values = []
        while not self.accept("}"):
            member = self.name("a value name")
            self.take("=")
            chosen = self.chosen()
            vwhere = self.where()
            if self.accept(BLANK):
                value = Name(BLANK, chosen, vwhere)
            else:
                value = Name(self.take(kind="number"), chosen, vwhere)
            self.take(";")
            values.append((member, value))
        return Enum(name, values, where)

    def interface(self, where, platform=False, internal=False):
        name = self.ident("an interface name")
        self.take(":")
        base = self.ident("the base interface")
        iid = None
        event = None
        waitable = False
        while self.peek() in ("uuid", "event"):
            if self.accept("uuid"):
                uwhere = self.where()
                if self.accept(BLANK):
                    iid = Name(BLANK, False, uwhere)
                else:
                    iid = Name(self.take(kind="uuid").lower(), False, uwhere)
            else:
                self.take("event")
                event = self.name("an event type")
                waitable = self.accept("waitable")
        iface = Interface(name, base, where, iid=iid, platform=platform, event=event,
                          waitable=waitable, internal=internal)
        self.take("{")
        while not self.accept("}"):
            mwhere = self.where()
            if self.peek() in ("readonly", "attribute"):
                iface.own.extend(self.attribute(mwhere, name))
            elif self.accept("method"):
                iface.own.append(self.method(mwhere, name))
            else:
                self.fail("an attribute or a method")
        return iface

    def attribute(self, where, owner):
        readonly = self.accept("readonly")
        self.take("attribute")
        type_ = self.type_ref()
        name = Name(self.ident("an attribute name"), False, where)
        self.take("get")
        members = [Member("get", name, [Param("retval", type_, self.name("the getter's parameter"))],
                          where, owner)]
        if self.accept("put"):
            if readonly:
                raise DescriptionError([f"{where}: readonly attribute {name} has a setter"])
            members.append(Member("put", name, [Param("in", type_, self.name("the setter's parameter"))],
                                  where, owner))
        elif not readonly:
            raise DescriptionError([f"{where}: attribute {name} is not readonly but has no setter"])
        self.take(";")
        return members

    def method(self, where, owner):
        name = Name(self.ident("a method name"), False, where)
        self.take("(")
        params = []
        if not self.accept(")"):
            while True:
                pwhere = self.where()
                direction = self.ident("in, out or retval")
                if direction not in ("in", "out", "retval"):
                    raise DescriptionError([f"{pwhere}: expected in, out or retval, found {direction!r}"])
                type_ = self.type_ref()
                params.append(Param(direction, type_, self.name("a parameter name")))
                if self.accept(")"):
                    break
                self.take(",")
        self.take(";")
        return Member("method", name, params, where, owner)


class Model:
    def __init__(self, enums, interfaces, coclasses=()):
        self.enums = enums
        self.interfaces = interfaces
        self.coclasses = [c for c in coclasses if c.kind == "coclass"]
        self.fixed_ids = [c for c in coclasses if c.kind != "coclass"]  # app and library ids
        self.roots = {}
        for name, (base, methods) in ROOTS.items():
            root = Interface(name, base, "(platform)", root=True)
            root.own = [Member("method", Name(m, False, "(platform)"), [], "(platform)", name)
                        for m in methods]
            self.roots[name] = root
        self.by_name = dict(self.roots)
        self.enum_by_name = {}

    # Views for the templates.
    @property
    def described(self):
        """Interfaces with members, bases before derived ones, otherwise in reading order."""
        done, order = set(self.roots), []

        def visit(iface):
            if iface.name in done:
                return
            if iface.base_ref is not None:
                visit(iface.base_ref)
            done.add(iface.name)
            order.append(iface)

        for iface in self.interfaces:
            if not iface.forward:
                visit(iface)
        return order

    @property
    def generated(self):
        """The interfaces whose C++ declaration is generated."""
        return [i for i in self.described if not i.platform]

    @property
    def forwards(self):
        return [i for i in self.interfaces if i.forward]

    @property
    def member_count(self):
        return sum(i.own_count for i in self.described)

    @property
    def events(self):
        return sorted((i for i in self.described if i.event), key=lambda i: i.event_type)

    def uuid_params(self):
        """(interface, member, parameter) for every parameter that carries UUID texts."""
        def carries(type_):
            return type_.name == "uuid" or (type_.element is not None and carries(type_.element))
        return [(iface.name, member.cpp_name, param.name.text)
                for iface in self.described for member in iface.own
                for param in member.params if carries(param.type)]

    def chosen_items(self):
        """(place, what, text) for every name and value the project chose."""
        items = []
        for enum in self.enums:
            for name, value in enum.values:
                if name.chosen:
                    items.append((f"{enum.name}.{name}", "name", name.text))
                if value.chosen:
                    items.append((f"{enum.name}.{name}", "value", value.text))
        for iface in self.described:
            for member in iface.own:
                for param in member.params:
                    if param.name.chosen:
                        items.append((f"{iface.name}.{member.cpp_name}", param.direction,
                                      param.name.text))
        return items

    # Checks.
    def check(self):
        problems = []
        self._check_names(problems)
        self._resolve_bases(problems)
        for enum in self.enums:
            self._check_enum(enum, problems)
        for iface in self.interfaces:
            if not iface.forward:
                self._check_interface(iface, problems)
        self._check_iids(problems)
        self._check_coclasses(problems)
        self._check_events(problems)
        if problems:
            raise DescriptionError(problems)
        for iface in self.described:
            for index, member in enumerate(iface.own):
                member.slot = iface.first_slot + index
        return self

    def _check_names(self, problems):
        seen = {}
        for enum in self.enums:
            self._claim(enum.name, enum.where, seen, problems)
            self.enum_by_name.setdefault(enum.name, enum)
        for iface in self.interfaces:
            self._claim(iface.name, iface.where, seen, problems)
            self.by_name.setdefault(iface.name, iface)
        for coclass in self.coclasses + self.fixed_ids:
            self._claim(coclass.name, coclass.where, seen, problems)

    def _claim(self, name, where, seen, problems):
        if name in SCALARS or name in self.roots or name == "sequence":
            problems.append(f"{where}: {name} is a built-in name")
        elif name in seen:
            problems.append(f"{where}: {name} is declared twice (first at {seen[name]})")
        else:
            seen[name] = where

    def _resolve_bases(self, problems):
        for iface in list(self.roots.values()) + self.interfaces:
            if iface.forward or iface.base is None:
                continue
            base = self.by_name.get(iface.base)
            if base is None:
                problems.append(f"{iface.where}: {iface.name}: base {iface.base} is not declared")
            elif base.forward:
                problems.append(f"{iface.where}: {iface.name}: base {iface.base} has no members yet")
            else:
                iface.base_ref = base
        for iface in self.interfaces:
            seen, node = set(), iface
            while node is not None and node.name not in seen:
                seen.add(node.name)
                node = node.base_ref
            if node is not None:
                problems.append(f"{iface.where}: {iface.name} derives from itself")
                iface.base_ref = None

    def _check_enum(self, enum, problems):
        if not enum.values:
            problems.append(f"{enum.where}: enumeration {enum.name} has no values")
        names = set()
        for name, value in enum.values:
            if name.text == BLANK:
                problems.append(f"{name.where}: {enum.name}: a value's name is left blank")
            elif name.text in names:
                problems.append(f"{name.where}: {enum.name}.{name} is given twice")
            names.add(name.text)
            if value.text == BLANK:
                problems.append(f"{value.where}: {enum.name}.{name}: value left blank")
            elif number(value.text) is None:
                problems.append(f"{value.where}: {enum.name}.{name}: {value} is not a decimal or "
                                "0x hexadecimal number")
            elif not -2**31 <= number(value.text) < 2**31:
                problems.append(f"{value.where}: {enum.name}.{name}: {value} is not a 32-bit value")

    def _check_type(self, type_, where, problems):
        if type_.name == "sequence":
            type_.kind = "sequence"
            if type_.element.name == "sequence":
                problems.append(f"{where}: sequences of sequences are not supported")
                return
            self._check_type(type_.element, where, problems)
        elif type_.name in SCALARS:
            type_.kind = "scalar"
        elif type_.name in self.enum_by_name:
            type_.kind = "enum"
        elif type_.name in self.by_name:
            type_.kind = "interface"
        else:
            problems.append(f"{where}: type {type_.name} is not declared")

    def _check_interface(self, iface, problems):
        if not iface.name.startswith("I"):
            problems.append(f"{iface.where}: interface name {iface.name} does not begin with I")
        if iface.iid is None:
            problems.append(f"{iface.where}: {iface.name} has no uuid")
        elif iface.iid.text == BLANK:
            problems.append(f"{iface.iid.where}: {iface.name}: uuid left blank")
        if iface.platform and iface.base_ref is not None and not (
                iface.base_ref.root or iface.base_ref.platform):
            problems.append(f"{iface.where}: platform interface {iface.name} builds on "
                            f"{iface.base}, which is not the platform's")
        inherited = {}
        # Member name -> (method or attribute, declaring interface): dispatch clients look
        # members up by name, so one name cannot be both.
        kinds = {}
        if iface.base_ref is not None:
            for member in iface.base_ref.all_members:
                inherited[member.cpp_name] = member.interface
                kinds.setdefault(member.name.text, (member.is_method, member.interface))
        own = {}
        for member in iface.own:
            label = f"{member.where}: {iface.name}.{member.cpp_name}"
            first = kinds.setdefault(member.name.text, (member.is_method, iface.name))
            if first[0] != member.is_method and member.kind != "put":
                problems.append(f"{label}: {member.name} is also "
                                f"{'a method' if first[0] else 'an attribute'} of {first[1]}")
            if member.cpp_name in inherited:
                problems.append(f"{label}: also declared by {inherited[member.cpp_name]} "
                                "(no overloads or hiding)")
            elif member.cpp_name in own:
                problems.append(f"{label}: declared twice (no overloads)")
            own[member.cpp_name] = member
            params = set()
            for index, param in enumerate(member.params):
                self._check_type(param.type, member.where, problems)
                if param.name.text == BLANK:
                    problems.append(f"{param.name.where}: {iface.name}.{member.cpp_name}: "
                                    f"{param.direction} parameter name left blank")
                elif param.name.text in params:
                    problems.append(f"{label}: parameter {param.name} given twice")
                params.add(param.name.text)
                if param.direction == "retval" and index != len(member.params) - 1:
                    problems.append(f"{label}: the retval parameter must come last")

    def _check_iids(self, problems):
        seen = {}
        for iface in self.interfaces:
            if iface.forward or iface.iid is None or iface.iid.text == BLANK:
                continue
            if iface.iid.text in seen:
                problems.append(f"{iface.iid.where}: {iface.name} has the uuid of {seen[iface.iid.text]}")
            seen[iface.iid.text] = iface.name

    def _check_coclasses(self, problems):
        seen = {i.iid.text: i.name for i in self.interfaces
                if not i.forward and i.iid is not None and i.iid.text != BLANK}
        for coclass in self.coclasses + self.fixed_ids:
            if coclass.clsid.text == BLANK:
                problems.append(f"{coclass.clsid.where}: {coclass.name}: uuid left blank")
            elif coclass.clsid.text in seen:
                problems.append(f"{coclass.clsid.where}: {coclass.name} has the uuid of "
                                f"{seen[coclass.clsid.text]}")
            else:
                seen[coclass.clsid.text] = coclass.name
            if coclass.kind == "coclass" and not coclass.interfaces:
                problems.append(f"{coclass.where}: class {coclass.name} implements no interface")
            names = set()
            for name, where in coclass.interfaces:
                iface = self.by_name.get(name)
                if iface is None or iface.root:
                    problems.append(f"{where}: {coclass.name}: interface {name} is not declared")
                elif iface.forward:
                    problems.append(f"{where}: {coclass.name}: interface {name} has no members yet")
                if name in names:
                    problems.append(f"{where}: {coclass.name}: interface {name} is listed twice")
                names.add(name)

    def _check_events(self, problems):
        event_enum = self.enum_by_name.get("QuilEventType")
        seen = {}
        for iface in self.interfaces:
            if iface.forward or iface.event is None:
                continue
            label = f"{iface.where}: {iface.name}"
            if not iface.derives_from("IEvent"):
                problems.append(f"{label}: has an event type but does not derive from IEvent")
            if iface.event.text == BLANK:
                problems.append(f"{iface.event.where}: {iface.name}: event type left blank")
                continue
            value = event_enum.value_of(iface.event.text) if event_enum else None
            if value is None and event_enum and event_enum.has(iface.event.text):
                continue            # its unreadable value is reported with the enumeration
            if value is None:
                problems.append(f"{label}: event type {iface.event} is not a member of QuilEventType")
                continue
            if value in seen:
                problems.append(f"{label}: event type {iface.event} is also {seen[value]}'s")
            seen[value] = iface.name
            iface.event_type = value
            if iface.derives_from("IVetoEvent") and not iface.waitable:
                problems.append(f"{label}: a vetoable event must be waitable")


def load(paths):
    """Reads every file into one model and checks it; raises DescriptionError."""
    enums, interfaces, coclasses, problems = [], [], [], []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            e, i, c = Reader(path, text).read()
        except DescriptionError as error:
            problems.extend(error.problems)
            continue
        enums.extend(e)
        interfaces.extend(i)
        coclasses.extend(c)
    if problems:
        raise DescriptionError(problems)
    return Model(enums, interfaces, coclasses).check()
