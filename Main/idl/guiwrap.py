"""The GUI's wrapper classes as the templates see them.

Every interface but the platform's and the internal ones gets a class named C and the
interface's name without its I; IUnknown gets CUnknown. A class has one method per member of
its interface and of the bases, in slot order, without the platform's interfaces (so
CQuillstoneErrorInfo has only its own five getters). Each method's C++ text is built here, so
the templates only lay the classes out.
"""

SCALAR_GUI = {
    "boolean": "BOOL", "octet": "BYTE", "short": "SHORT", "ushort": "USHORT", "long": "LONG",
    "ulong": "ULONG", "long64": "LONG64", "ulong64": "ULONG64", "wstring": "QString",
    "uuid": "QString", "guid": "QUuid", "octetptr": "BYTE *",
}
NUMBERS = ("boolean", "octet", "short", "ushort", "long", "ulong", "long64", "ulong64", "octetptr")
STRINGS = ("wstring", "uuid")

# Members whose string arguments are taken by value: they carry a machine's or a device's id.
BY_VALUE_MEMBERS = {("IMachine", "put_HardwareUUID"), ("IConsole", "AttachUSBDevice"),
                    ("IMedium", "SetIDs"), ("IMedium", "GetSnapshotIds")}
# Id arguments of the members with interface results, taken by value as well.
BY_VALUE_ID_PARAMS = ("aId", "aStartId", "aEndId")

# Typed extra-data accessors, declared on these classes and written by hand for both.
EXTRA_DATA_CLASSES = ("IQuillstone", "IMachine")
EXTRA_DATA_ACCESSORS = (
    "void SetExtraDataBool(const QString &aKey, bool fValue) const;",
    "bool GetExtraDataBool(const QString &aKey, bool fDefault) const;",
    "void SetExtraDataInt(const QString &aKey, int iValue) const;",
    "int GetExtraDataInt(const QString &aKey, int iDefault) const;",
    "void SetExtraDataRect(const QString &aKey, const QRect &rect) const;",
    "QRect GetExtraDataRect(const QString &aKey, const QRect &rectDefault) const;",
    "void SetExtraDataStringList(const QString &aKey, const QStringList &list) const;",
    "QStringList GetExtraDataStringList(const QString &aKey, QStringList listDefault) const;",
    "QList<int> GetExtraDataIntList(const QString &aKey, const QList<int> &listDefault) const;",
    "void SetExtraDataIntList(const QString &aKey, const QList<int> &list) const;",
)


def class_name(iface_name):
    return "C" + iface_name[1:]


def gui_type(t):
    if t.kind == "sequence":
        return f"QVector<{gui_type(t.element)}>"
    if t.kind == "interface":
        return class_name(t.name)
    if t.kind == "enum":
        return "K" + t.name
    return SCALAR_GUI[t.name]


def api_element(t):
    """The element type of an array's holder on the API side."""
    if t.kind == "enum":
        return t.name
    if t.name in STRINGS:
        return "BSTR"
    return SCALAR_GUI[t.name]


class Method:
    def __init__(self, owner, member):
        self.member = member
        self.name = {"get": "Get", "put": "Set"}.get(member.kind, "") + member.name.text
        params = member.params
        self.retval = params[-1] if params and params[-1].direction == "retval" else None
        self.result = gui_type(self.retval.type) if self.retval else "void"
        self.interface_result = bool(self.retval and self.retval.type.kind == "interface"
                                     and not member.has_array)
        self.array = member.has_array
        by_value = (owner.name, member.cpp_name) in BY_VALUE_MEMBERS
        args = []
        for p in params:
            if p is self.retval:
                continue
            t = gui_type(p.type)
            n = p.name.text
            if p.direction == "out":
                args.append(f"{t} &{n}")
            elif p.type.kind == "scalar" and p.type.name in NUMBERS:
                args.append(f"{t} {n}")
            elif p.type.kind == "scalar" and p.type.name in STRINGS and (
                    by_value or (self.interface_result and n in BY_VALUE_ID_PARAMS)):
                args.append(f"QString {n}")
            else:
                args.append(f"const {t} &{n}")
        self.args = ", ".join(args)
        self.body = self._body(owner, member)

    def _body(self, owner, member):
        lines, call, post = [], [], []
        empty = "return aResult;" if self.retval else "return;"
        if self.retval:
            lines.append(f"{self.result} aResult{{}};")
        lines.append(f"{owner.name} *const pIface = rawPtr();")
        lines.append(f"if (!pIface)\n        {empty}")
        for i, p in enumerate(member.params):
            t, n = p.type, ("aResult" if p is self.retval else p.name.text)
            h = f"h{i}"
            if p.direction == "in":
                if t.kind == "sequence":
                    if t.element.kind == "interface":
                        lines.append(f"com::SafeIfaceArray<{t.element.name}> {h};")
                        lines.append(f"if (!ToSafeIfaceArray({n}, {h}))")
                    else:
                        lines.append(f"com::SafeArray<{api_element(t.element)}> {h};")
                        lines.append(f"if (!ToSafeArray({n}, {h}))")
                    lines += ["{", "    setLastResult(E_OUTOFMEMORY);", f"    {empty}", "}"]
                    call.append(f"{h}.array()")
                elif t.kind == "interface":
                    call.append(f"{n}.rawPtr()")
                elif t.kind == "enum":
                    call.append(f"static_cast<{t.name}>({n})")
                elif t.name in STRINGS:
                    call.append(f"quilgui::BstrIn({n})")
                elif t.name == "guid":
                    call.append(f"quilgui::toGUID({n})")
                else:
                    call.append(n)
                continue
            # out and retval
            if t.kind == "sequence":
                if t.element.kind == "interface":
                    lines.append(f"com::SafeIfaceArray<{t.element.name}> {h};")
                    post.append(f"TakeSafeIfaceArray({h}, {n});")
                else:
                    lines.append(f"com::SafeArray<{api_element(t.element)}> {h};")
                    post.append(f"FromSafeArray({h}, {n});")
                call.append(f"{h}.outParam()")
            elif t.kind == "interface":
                lines.append(f"{t.name} *{h} = nullptr;")
                call.append(f"&{h}")
                if p is not self.retval:
                    # The wrapper's earlier interface is released, not overwritten.
                    post.append(f"{n}.release();")
                post.append(f"{n}.adopt({h});")
            elif t.kind == "enum":
                lines.append(f"{t.name} {h} = {t.name}(0);")
                call.append(f"&{h}")
                post.append(f"{n} = static_cast<K{t.name}>({h});")
            elif t.name in STRINGS:
                lines.append(f"quilgui::BstrOut {h};")
                call.append(f"{h}.ptr()")
                post.append(f"{h}.deliverTo({n});")
            elif t.name == "guid":
                lines.append(f"GUID {h} = {{}};")
                call.append(f"&{h}")
                post.append(f"{n} = quilgui::toQUuid({h});")
            else:
                call.append(f"&{n}")
        lines.append(f"setLastResult(pIface->{member.cpp_name}({', '.join(call)}));")
        lines.extend(post)
        lines.append("afterCall();")
        if self.retval:
            lines.append("return aResult;")
        return "\n".join("    " + line for line in lines)


class WrapperClass:
    def __init__(self, iface, methods):
        self.iface = iface
        self.name = class_name(iface.name)
        self.base = "COMBase" if iface.name == "IQuillstoneErrorInfo" else "COMBaseWithEI"
        self.methods = methods
        self.extra_data = iface.name in EXTRA_DATA_CLASSES


def wrapper_classes(model):
    """The 102 classes, CUnknown first, then in the order of the description."""
    classes = [WrapperClass(model.roots["IUnknown"], [])]
    for iface in model.described:
        if iface.platform or iface.internal:
            continue
        members = [m for node in reversed(list(iface.chain))
                   if node.counted and not node.platform for m in node.own]
        classes.append(WrapperClass(iface, [Method(iface, m) for m in members]))
    return classes


def split(classes, parts):
    """The classes in `parts` runs of about equal method counts, for parallel compiling."""
    total = sum(len(c.methods) + 1 for c in classes)
    runs, run, size = [], [], 0
    for c in classes:
        run.append(c)
        size += len(c.methods) + 1
        if size >= total * (len(runs) + 1) / parts and len(runs) < parts - 1:
            runs.append(run)
            run = []
    runs.append(run)
    while len(runs) < parts:
        runs.append([])
    return runs
