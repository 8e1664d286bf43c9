"""Valid TOML documents whose parse tree is large for their size: deep nesting, long dotted keys,
millions of small tables and keys. Each function returns a document of about `size` bytes.
The benchmark's memory table and the tests' memory limit read them."""


def dotted_key(size):
    return "a." * (size // 2) + "a = 1\n"


def header_key(size):
    return "[" + "a." * (size // 2) + "a]\n"


def nested_inline_tables(size):
    depth = size // 4
    return "x = " + "{a=" * depth + "1" + "}" * depth + "\n"


def nested_arrays(size):
    depth = size // 2
    return "x = " + "[" * depth + "]" * depth + "\n"


def empty_inline_tables(size):
    return "x = [" + "{}," * (size // 3) + "]\n"


def numbered(size, line):
    """Lines `line.format(i)` for i = 0, 1, ... until the text reaches `size` bytes."""
    parts, total, i = [], 0, 0
    while total < size:
        parts.append(line.format(i))
        total += len(parts[-1])
        i += 1
    return "".join(parts)


def tables(size):
    return numbered(size, "[t{}]\n")


def dotted_tables(size):
    return numbered(size, "t{}.k=1\n")


def keys(size):
    return numbered(size, "k{}=1\n")


def arrays_of_tables(size):
    return "[[t]]\n" * (size // 6)


def dense_array(size):
    return "x = [" + "1," * (size // 2) + "]\n"


def scratch_array(size):
    """An array whose elements wait beside the tree until it closes: one nested array first."""
    return "x = [[]," + "1," * (size // 2) + "]\n"


SHAPES = {
    "dotted key": dotted_key,
    "header key": header_key,
    "nested inline tables": nested_inline_tables,
    "nested arrays": nested_arrays,
    "[{},{},...]": empty_inline_tables,
    "tables": tables,
    "dotted tables": dotted_tables,
    "keys": keys,
    "arrays of tables": arrays_of_tables,
    "[1,1,...]": dense_array,
    "[[],1,1,...]": scratch_array,
}
