"""Serial output, the test kernel's report line, and how a case fails."""
import re


REPORT_TAG = "KOVRA-TEST"


class CaseFailure(Exception):
    pass


class CaseSkipped(Exception):
    pass


def check(condition, message, run=None):
    """Fails the case with message (and the run's output) unless condition holds."""
    if not condition:
        if run is not None:
            message += "\n--- serial output ---\n" + run.output + "\n--- end ---"
            if run.stderr.strip():
                message += "\n--- qemu stderr ---\n" + run.stderr.strip()
        raise CaseFailure(message)


def _show(value):
    return f"{value:#x}" if isinstance(value, int) else repr(value)


def check_fields(run, report, expected):
    """Fails the case unless every field in expected has that value in the report."""
    for key, value in expected.items():
        got = report.get(key)
        check(got == value, f"{key} = {_show(got)}, expected {_show(value)}", run)


_ESCAPE = re.compile(r"\x1b(\[[0-9;=?]*[a-zA-Z]|[()][0-9A-Za-z]|[=>c])")


def strip_terminal(text):
    """Serial output as plain text: no carriage returns, no terminal escape sequences."""
    return _ESCAPE.sub("", text.replace("\r", ""))


_FIELD = re.compile(r'([A-Za-z0-9_.,/-]+)=("(?:[^"\\]|\\.)*"|\S*)')
_TEXT_ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{2}|.)')


def _unquote(value):
    def one(m):
        esc = m.group(1)
        return chr(int(esc[1:], 16)) if esc[0] == "x" and len(esc) == 3 else esc
    return _TEXT_ESCAPE.sub(one, value[1:-1])


def parse_fields(text):
    """key=value fields as the test kernel writes them: hex numbers become ints, quoted texts
    (with \\" \\\\ and \\xNN escapes) become strings."""
    fields = {}
    for key, value in _FIELD.findall(text):
        if value.startswith('"'):
            fields[key] = _unquote(value)
        else:
            try:
                fields[key] = int(value, 16)
            except ValueError:
                fields[key] = value
    return fields


def find_reports(output):
    """The fields of every report line in the output."""
    return [parse_fields(line[len(REPORT_TAG):]) for line in output.splitlines()
            if line.startswith(REPORT_TAG + " ")]


def read_facts(path):
    """A build sidecar file: key=value fields like the report's."""
    with open(path) as f:
        return parse_fields(f.read())
