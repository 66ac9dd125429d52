"""Runs a table of plug-in calls on a page in the browser while a user answers the plug-in's
dialogs, and prints the table with each result's check. Used by the card test and the demo.

A step: (what it shows, method, arguments, dialogs answered during the call, check), the check
as in card_check (card, value) -> [what differed].
"""
import json
import os
import urllib.parse

from dialog_user import DialogUser, probe_environment

HOST_TIMEOUT = 200


def page_address(page, calls):
    return "file://%s#steps=%s" % (os.path.abspath(page), urllib.parse.quote(json.dumps(calls)))


def run_address(display, run, address, answers, probe_log, env=None,
                evals=("rzStepResults()",), **host_options):
    """Opens the address while a user answers the dialogs, until the page's steps are done;
    (one parsed value per eval, or None; the user; the host result).

    run: (browser_host, plug-in, dialog probe module); host_options go to start_host (the
    browser's time limit is HOST_TIMEOUT unless they give one)."""
    host, plugin, probe = run
    user = DialogUser(display, probe_log)
    environment = dict(env or {}, **probe_environment(probe, probe_log))
    host_options.setdefault("timeout", HOST_TIMEOUT)
    running = display.start_host(host, address, plugin=plugin, wait="window.rzStepsDone === true",
                                 evals=list(evals), env=environment, **host_options)
    user.start(answers)
    result = running.finish()
    user.join()
    lines = result.stdout.splitlines()
    if result.status != 0 or len(lines) < len(evals):
        return None, user, result
    return [json.loads(line) for line in lines[-len(evals):]], user, result


def run_page(display, run, page, calls, answers, probe_log, env=None, **host_options):
    """Runs the calls on a test page; (records or None, user, host result)."""
    values, user, result = run_address(display, run, page_address(page, calls), answers,
                                       probe_log, env, **host_options)
    return (values[0] if values else None), user, result


def run_steps(display, run, page, steps, probe_log, env=None, **host_options):
    calls = [[method, args] for _, method, args, _, _ in steps]
    answers = [answer for step in steps for answer in step[3]]
    return run_page(display, run, page, calls, answers, probe_log, env, **host_options)


def shorten(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 60 else text[:48] + "... (%d chars)" % len(value)


def step_problems(check, keys, record):
    if record["type"] == "exception":
        return ["the call threw " + record["value"]]
    return check(keys, record["value"])


def report_steps(steps, keys, records):
    """Prints one line per step (and what differed under it); returns the number that failed.

    keys: the device's keys for the checks, one for all steps or a function of the step."""
    failed = 0
    for step, record in zip(steps, records):
        name, method, _, _, check = step
        problems = step_problems(check, keys(step) if callable(keys) else keys, record)
        failed += bool(problems)
        print("%-4s %-40s %-21s %5d ms  %s" % ("FAIL" if problems else "ok", name, method,
                                               record["ms"], shorten(record["value"])))
        for problem in problems:
            print("        " + problem)
    return failed


def report_dialogs(user):
    for problem in user.problems:
        print("FAIL dialogs: " + problem)
    return len(user.problems)
