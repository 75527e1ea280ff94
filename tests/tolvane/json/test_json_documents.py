"""Every --json document of tolvane-cli, as the program writes it against the
simulator, validated against the schema the package ships; and the schemas
refuse a document whose fields were renamed, dropped or emptied."""

import csv
import io
import json
import os
import re
import subprocess
from pathlib import Path

import jsonschema
import pytest

CLI = os.environ["TOLVANE_CLI"]
CLI_TEST_POLICY = os.environ["TOLVANE_CLI_TEST_POLICY"]
SCHEMAS = Path(os.environ["TOLVANE_SCHEMAS"])

# A fleet with one of each fate: an upgrade that completes, one that fails,
# a sensor of the other family, one that refuses the connection, one at the
# file's version already.
FLEET = {
    "sensors": [
        {"id": "up", "serial": "1001", "sensorType": 305, "firmwareVersion": "2.4.1",
         "update": {"durationMs": 600, "rebootMs": 0}},
        {"id": "bad", "serial": "1002", "sensorType": 305, "firmwareVersion": "2.4.1",
         "update": {"durationMs": 600, "failAtPercent": 40, "failStatus": 2}},
        {"id": "g3", "serial": "1003", "sensorType": 2720},
        {"id": "off", "serial": "1004", "sensorType": 305, "refuseConnection": True},
        {"id": "same", "serial": "1005", "sensorType": 305, "firmwareVersion": "2.5.0"},
    ]
}
QUICK = ["--poll-interval", "0.3", "--version-check-timeout", "2"]


def validator(name):
    schema = json.loads((SCHEMAS / f"{name}.schema.json").read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


class Fleet:
    def __init__(self, home):
        self.home = home
        # A store that is not the default one, in a folder whose name needs quoting.
        self.store = home / "plant store" / "runs.db"
        self.store.parent.mkdir()
        self.firmware = home / "fw.bin"
        self.firmware.write_text("QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n")
        scenario = home / "scenario.json"
        scenario.write_text(json.dumps(FLEET))
        self.env = dict(os.environ, HOME=str(home), QUARN_SIM_SCENARIO=str(scenario))
        self.env.pop("XDG_DATA_HOME", None)
        self.env.pop("TOLVANE_STORE", None)
        self.env.pop("TOLVANE_POLICY", None)

    def run(self, *args, program=CLI, env=None):
        result = subprocess.run([program, "--store", str(self.store), *args], env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return result

    def document(self, *args, status=0, **kwargs):
        result = self.run(*args, **kwargs)
        assert result.returncode == status, result.stderr
        return json.loads(result.stdout)


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    fleet = Fleet(tmp_path_factory.mktemp("home"))
    # One run in the store, with something to retry: every store command has rows.
    fleet.update = fleet.document("update", str(fleet.firmware), "--all", "-y", "--json", "--file-version", "2.5.0",
                                  "--allow-reinstall", *QUICK, status=1)
    return fleet


def outcomes(report):
    return {s["id"]: s["outcome"] for s in report["sensors"]}


def test_a_run_and_its_report_are_reports(fleet):
    update = fleet.update
    validator("report").validate(update)
    # A run names the sensors of the other family only in its summary.
    assert outcomes(update) == {"up": "completed", "bad": "failed", "off": "not connected", "same": "completed"}
    # The summary's retry command, naming the store, quoted for a shell.
    expected = f"tolvane-cli --store '{fleet.store}' update --retry 1"
    assert update["retryCommand"] == expected
    stored = fleet.document("report", "1", "--json")
    validator("report").validate(stored)
    assert stored["retryCommand"] == expected
    assert stored["policy"]["allowReinstall"] is True
    assert outcomes(stored) == outcomes(update)
    # JSON is the report's default form, --json or not.
    assert fleet.document("report", "1") == stored


def test_a_completed_sensor_has_null_for_what_it_lacks(fleet):
    up = next(s for s in fleet.update["sensors"] if s["id"] == "up")
    assert up["reason"] is None and up["warning"] is None
    off = next(s for s in fleet.update["sensors"] if s["id"] == "off")
    assert off["policyVerdict"] is None and off["firmwareAfter"] is None


def test_the_store_commands_write_their_documents(fleet):
    runs = fleet.document("runs", "--json")
    validator("runs").validate(runs)
    assert runs["runs"][0]["sensorCount"] == 4
    history = fleet.document("history", "--json")
    validator("history").validate(history)
    assert {a["id"] for a in history["attempts"]} >= {"up", "bad"}
    inventory = fleet.document("inventory", "--json")
    validator("inventory").validate(inventory)
    firmware = {s["id"]: s["firmware"] for s in inventory["sensors"]}
    assert firmware["up"] == "2.5.0"
    discover = fleet.document("discover", "--json")
    validator("discover").validate(discover)
    # The simulator starts each process with the scenario's versions.
    assert {s["id"]: s["firmware"] for s in discover["sensors"]} == {
        "up": "2.4.1", "bad": "2.4.1", "g3": "3.0.2", "off": None, "same": "2.5.0"}


def test_a_dry_run_marks_each_sensor(fleet):
    plan = fleet.document("update", str(fleet.firmware), "--all", "--dry-run", "--json", "--file-version", "2.5.0")
    validator("report").validate(plan)
    marks = {s["id"]: (s["plan"], s["class"]) for s in plan["sensors"]}
    assert marks["bad"] == ("planned", "upgrade")
    assert marks["same"] == ("leftOut", "up to date")
    assert marks["g3"] == ("leftOut", "family does not fit")
    assert plan["retryCommand"] is None
    # A run's report carries no marks: the schema tells the two apart.
    unmarked = dict(plan, dryRun=False)
    assert not validator("report").is_valid(unmarked)


def test_policy_check_names_the_policies_in_force(fleet):
    none = fleet.document("policy", "check", str(fleet.firmware), "--json")
    validator("policy-check").validate(none)
    assert (none["sitePolicy"], none["furtherPolicy"], none["fileVerdict"], none["allowed"]) == (
        None, None, "unknown", True)
    site = fleet.home / "site.json"
    site.write_text(json.dumps({"requireApproved": True}))
    refused = fleet.document("policy", "check", str(fleet.firmware), "--json", status=1, program=CLI_TEST_POLICY,
                             env={"TOLVANE_TEST_SYSTEM_POLICY": str(site)})
    validator("policy-check").validate(refused)
    assert (refused["sitePolicy"], refused["allowed"]) == (str(site), False)


@pytest.mark.parametrize("args", [
    pytest.param(["update", "missing.bin", "--all", "--json"], id="missing firmware file"),
    pytest.param(["update", "{fw}", "--all", "--parallel", "999", "--json"], id="option out of range"),
    pytest.param(["update", "{fw}", "--all", "--json", "--no-such-option"], id="unknown option"),
    pytest.param(["update", "{fw}", "--sensor", "nobody", "--json", "-y"], id="unknown sensor"),
    pytest.param(["report", "99", "--json"], id="no such run"),
    pytest.param(["history", "--json", "--limit", "0"], id="history limit"),
    pytest.param(["policy", "check", "{fw}", "--json", "--policy", "missing-policy.json"], id="unreadable policy"),
])
def test_a_failure_under_json_is_an_error_document(fleet, args):
    args = [a.replace("{fw}", str(fleet.firmware)) for a in args]
    result = fleet.run(*args)
    assert result.returncode == 2, result.stderr
    error = json.loads(result.stdout)
    validator("error").validate(error)
    assert error["exitStatus"] == 2
    # The same words as on standard error.
    assert error["error"].split("\n")[0] in result.stderr


def test_a_refused_file_is_an_error_document(fleet):
    site = fleet.home / "forbids.json"
    site.write_text(json.dumps({"allowDowngrade": False}))
    result = fleet.run("update", str(fleet.firmware), "--all", "-y", "--json", program=CLI_TEST_POLICY,
                       env={"TOLVANE_TEST_SYSTEM_POLICY": str(site)})
    assert result.returncode == 2
    error = json.loads(result.stdout)
    validator("error").validate(error)
    assert "the file's version is not known" in error["error"]


def renamed_and_emptied(document):
    """Copies of `document`, each with one field of the document, or of the
    first item of its list, renamed or (where null) made "": (what, copy)."""
    def variants(obj, where, put):
        for key in list(obj):
            renamed = {(key + "X" if k == key else k): v for k, v in obj.items()}
            yield f"{where}{key} renamed", put(renamed)
            if obj[key] is None:
                yield f"{where}{key} as \"\"", put(dict(obj, **{key: ""}))
    yield from variants(document, "", lambda o: o)
    for key, value in document.items():
        if isinstance(value, list) and value and isinstance(value[0], dict):
            yield from variants(value[0], f"{key}[0].",
                                lambda o, key=key, value=value: dict(document, **{key: [o] + value[1:]}))


def test_the_schemas_refuse_renamed_missing_or_empty_fields(fleet):
    documents = {
        "report": fleet.update,
        "runs": fleet.document("runs", "--json"),
        "history": fleet.document("history", "--json"),
        "inventory": fleet.document("inventory", "--json"),
        "discover": fleet.document("discover", "--json"),
        "policy-check": fleet.document("policy", "check", str(fleet.firmware), "--json"),
        "error": json.loads(fleet.run("report", "99", "--json").stdout),
    }
    for name, document in documents.items():
        check = validator(name)
        check.validate(document)
        for what, changed in renamed_and_emptied(document):
            assert not check.is_valid(changed), f"{name}: {what} passes"
        dropped = {k: v for k, v in document.items() if k != "version"}
        assert not check.is_valid(dropped), f"{name}: no version passes"


def snake(name):
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), name)


def test_the_csv_report_carries_every_field_of_the_json(fleet):
    stored = fleet.document("report", "1", "--json")
    result = fleet.run("report", "1", "--csv")
    assert result.returncode == 0, result.stderr
    rows = list(csv.DictReader(io.StringIO(result.stdout)))
    # The CSV's names for the few fields it names otherwise.
    named = {"started": "run_started", "ended": "run_ended", "durationSeconds": "duration_s",
             "files": "policy_files", "fileVerdict": "policy_file_verdict"}
    fields = [k for k in stored if k not in ("sensors", "policy")]
    fields += list(stored["policy"]) + list(stored["sensors"][0])
    missing = [f for f in fields if named.get(f, snake(f)) not in rows[0]]
    assert missing == []
    assert {r["run"] for r in rows} == {"1"}
    assert {r["retry_command"] for r in rows} == {stored["retryCommand"]}
    assert [r["id"] for r in rows] == [s["id"] for s in stored["sensors"]]


def test_a_retry_with_nothing_to_retry_is_a_run_of_no_sensors(fleet):
    # Last: it adds a run to the store, in which every chosen sensor completes.
    done = fleet.document("update", str(fleet.firmware), "--sensor", "up", "-y", "--json", *QUICK)
    assert outcomes(done) == {"up": "completed"} and done["retryCommand"] is None
    nothing = fleet.document("update", "--retry", str(done["run"]), "--json")
    validator("report").validate(nothing)
    assert (nothing["sensors"], nothing["run"], nothing["retryCommand"]) == ([], None, None)
