#!/usr/bin/python3
"""Validates requests and answers of the bridge against docs/protocol.schema.json.

  validate.py SCHEMA --document FILE.md    every example of a protocol document
  validate.py SCHEMA --log FILE            the exchanges the end-to-end tests recorded
  validate.py SCHEMA --drifted FILE.jsonl  exchanges that must each be rejected

A document's examples are its `session` blocks (a request line "> ...", its
answer "< ..."; "<token>" stands for a capture token) and the answers written
as inline JSON objects in the tables of each action's section. A request that
was not refused must itself be a well-formed request.

A log holds records written by tests/support/Subprocess.h, each a header line
"exchange PROGRAM REQUEST_BYTES ANSWER_BYTES" followed by the request's and
the answer's bytes and a line feed.

Exits 0 when everything holds, 1 when not (each fault is printed), 77 when the
jsonschema module is missing.
"""
import json
import re
import sys

try:
    import jsonschema
except ImportError:
    print("schema: cannot validate: python3-jsonschema is missing (scripts/setup installs it)")
    sys.exit(77)

TOKEN = "6C8F1E0A-0000-4000-8000-00000000C0DE"


class Checker:
    def __init__(self, schema_path):
        with open(schema_path, encoding="utf-8") as file:
            self.schema = json.load(file)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.validator = jsonschema.Draft202012Validator(self.schema)
        self.faults = []
        self.checked = 0

    def part(self, name):
        return jsonschema.Draft202012Validator({"$ref": "#/$defs/" + name, "$defs": self.schema["$defs"]})

    def problems(self, exchange):
        # What the rule of the request's own action says comes first.
        return sorted(self.validator.iter_errors(exchange), key=lambda error: "allOf" not in error.absolute_schema_path)

    def fault(self, where, what):
        self.faults.append(f"{where}: {what}")

    def exchange(self, where, request, answer, request_checked=False):
        """One request (None when it is not a JSON object) and its answer."""
        self.checked += 1
        if not isinstance(answer, dict):
            self.fault(where, f"the answer is no JSON object: {answer!r}")
            return
        for error in self.problems({"request": request, "answer": answer}):
            detail = explain(error)
            self.fault(where, f"{json.dumps(answer, ensure_ascii=False)}: {detail.message} (at {detail.json_path})")
            return
        if request_checked and request is not None and not self.part("refusal").is_valid(answer):
            for error in self.part("request").iter_errors(request):
                self.fault(where, f"the request {json.dumps(request, ensure_ascii=False)} is not well formed: {error.message}")
                return


def explain(error):
    """Of the alternatives an answer failed, the answers of its own action first
    (not "invalid request", which any request may get), the one it came closest to."""
    if error.context:
        own = [alternative for alternative in error.context if alternative.relative_schema_path[0] == 0]
        error = min(own or error.context, key=lambda fault: -len(fault.absolute_path))
    while error.context:
        # The deepest fault, and a stray or missing member before "not this form at all".
        error = min(error.context,
                    key=lambda fault: (-len(fault.absolute_path), fault.validator in ("maxProperties", "const")))
    return error


def parse_request(text):
    text = text.removeprefix("\ufeff")  # the bridge ignores a byte-order mark
    try:
        value = json.loads(text)
    except (ValueError, RecursionError):  # nested deeper than Python reads: the bridge refuses it too
        return None
    return value if isinstance(value, dict) else None


def parse_answer(text):
    try:
        return json.loads(text)
    except (ValueError, RecursionError):
        return text


def check_document(checker, path):
    with open(path, encoding="utf-8") as file:
        lines = file.read().split("\n")
    action = None
    in_session = False
    in_code = False
    pending = None  # (line number, request)
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        heading = re.match(r'^#{2,4} "([a-z_]+)"', line)
        if heading:
            action = heading.group(1)
        elif re.match(r"^#{2,4} ", line):
            action = None
        if line.startswith("```"):
            if in_code:
                in_code = in_session = False
            else:
                in_code = True
                in_session = line.startswith("```session")
            continue
        if in_session:
            if line.startswith(">"):
                text = line[1:].strip().replace("<token>", TOKEN)
                pending = (number, parse_request(text))
            elif line.startswith("<"):
                request = pending[1] if pending else None
                checker.exchange(where, request, parse_answer(line[1:].strip().replace("<token>", TOKEN)),
                                 request_checked=True)
                pending = None
            continue
        if in_code or not line.startswith("|"):
            continue
        # A documented answer in an action's table.
        for span in re.findall(r"`([^`]+)`", line):
            if not span.startswith("{"):
                continue
            try:
                answer = json.loads(span)
            except ValueError:
                continue  # a form with placeholders, such as {"ax":code,...}
            request = {"action": action} if action else None
            if request is None:
                if not checker.part("answer").is_valid(answer):
                    checker.fault(where, f"{span} is no answer of the protocol")
                checker.checked += 1
            else:
                checker.exchange(where, request, answer)


def check_log(checker, path):
    try:
        with open(path, "rb") as file:
            data = file.read()
    except FileNotFoundError:
        print(f"schema: no test recorded an exchange in {path}")
        return
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        header = data[at:end].decode("utf-8", "replace").split(" ")
        if len(header) != 4 or header[0] != "exchange":
            checker.fault(path, f"a damaged record at byte {at}")
            return
        program, kept, answer_size = header[1], header[2] != "-", int(header[3])
        request_size = int(header[2]) if kept else 0
        request_bytes = data[end + 1:end + 1 + request_size]
        answer_bytes = data[end + 1 + request_size:end + 1 + request_size + answer_size]
        at = end + 1 + request_size + answer_size + 1
        try:
            request = parse_request(request_bytes.decode("utf-8"))
        except UnicodeDecodeError:
            request = None
        try:
            answer = parse_answer(answer_bytes.decode("utf-8"))
        except UnicodeDecodeError:
            answer = answer_bytes
        shown = request_bytes[:200].decode("utf-8", "replace") if kept else "(too long to keep)"
        where = f"{program}, request {shown!r}"
        if kept:
            checker.exchange(where, request, answer)
        else:
            checker.checked += 1
            if not checker.part("answer").is_valid(answer):
                checker.fault(where, f"{answer!r} is no answer of the protocol")


def check_drifted(checker, path):
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            if not line.strip() or line.startswith("#"):
                continue
            case = json.loads(line)
            checker.checked += 1
            if not checker.problems({"request": case["request"], "answer": case["answer"]}):
                checker.fault(f"{path}:{number}", f"accepted, though it drifts ({case['drift']}): {json.dumps(case['answer'])}")


def main(arguments):
    if len(arguments) < 3 or arguments[1] not in ("--document", "--log", "--drifted"):
        print(__doc__)
        return 2
    checker = Checker(arguments[0])
    for path in arguments[2:]:
        {"--document": check_document, "--log": check_log, "--drifted": check_drifted}[arguments[1]](checker, path)
    for fault in checker.faults:
        print(f"schema: {fault}")
    if checker.checked == 0 and arguments[1] != "--log":
        print("schema: nothing to check")
        return 1
    print(f"schema: {checker.checked} checked, {len(checker.faults)} faults")
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
