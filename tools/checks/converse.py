#!/usr/bin/env python3
"""Usage: converse.py [--crlf] [--timeout S] PROGRAM [ARGS...] < COMMANDS

Sends the command lines read from standard input to a UCI program one by one,
as an interface does: after a `go` (other than `go perft`) it waits for that
search's `bestmove`, and after a `bench` for its `Nodes/second` total, before
the next line, so no command cuts a search short.
Everything the program prints goes to standard output unchanged. With --crlf
each command ends with "\\r\\n", as a Windows interface sends it."""
import subprocess
import sys
import threading


def main():
    args = sys.argv[1:]
    ending, timeout = "\n", 300.0
    while args and args[0].startswith("--"):
        if args[0] == "--crlf":
            ending = "\r\n"
            args = args[1:]
        elif args[0] == "--timeout" and len(args) > 1:
            timeout = float(args[1])
            args = args[2:]
        else:
            break
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    program = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = threading.Condition()
    bestmoves = [0]  # bestmove lines printed so far
    benches = [0]  # bench totals printed so far

    def copy_output():
        for line in program.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.buffer.flush()
            if line.startswith(b"bestmove") or line.startswith(b"Nodes/second"):
                with seen:
                    (bestmoves if line.startswith(b"bestmove") else benches)[0] += 1
                    seen.notify_all()

    reader = threading.Thread(target=copy_output, daemon=True)
    reader.start()
    try:
        for command in sys.stdin.read().splitlines():
            with seen:
                before, benches_before = bestmoves[0], benches[0]
            program.stdin.write((command + ending).encode())
            program.stdin.flush()
            words = command.split()
            searching = words[:1] == ["go"] and words[1:2] != ["perft"]
            benching = words[:1] == ["bench"]
            with seen:
                if searching:
                    answered = seen.wait_for(lambda: bestmoves[0] > before, timeout=timeout)
                elif benching:
                    answered = seen.wait_for(lambda: benches[0] > benches_before, timeout=timeout)
                else:
                    answered = True
            if not answered:
                print("converse.py: no answer within %g s after: %s" % (timeout, command), file=sys.stderr)
                program.kill()
                return 1
        program.stdin.close()
    except BrokenPipeError:
        pass
    try:
        status = program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        return 1
    reader.join(timeout=10)
    return status


if __name__ == "__main__":
    sys.exit(main())
