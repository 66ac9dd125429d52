// The demo bank page: one row per script method, a transcript of every call, and
// a tour that runs by itself when the page's address carries its calls (no display).

// [method, argument kinds, default arguments]: "text" or "integer" per argument.
var DEMO_METHODS = [
    ["getVersion", [], []],
    ["showVersion", [], []],
    ["setDeviceType", ["text"], ["CARD"]],
    ["getDeviceType", [], []],
    ["getLastError", [], []],
    ["getLocation", [], []],
    ["getCertificateBase64", ["integer"], ["1"]],
    ["login", ["text"], ["challenge-20240101"]],
    ["makeSign", ["text"], ["Platba: Žluťoučký kůň, amount=10&nonstandard=&id=7"]],
    ["makeSignHash", ["text"], ["qUqP5cyxm6YcTAhz05Hph5gvu9M="]],
    ["addStrForSign", ["text"], ["Příkaz 1: amount=1&nonstandard=&id=1"]],
    ["signStored", [], []],
    ["signStoredHash", [], []],
    ["getSignature", ["integer"], ["0"]],
    ["getNonstandardChars", [], []],
    ["getNonstandardStored", ["integer"], ["0"]],
    ["setParam", ["text", "text"], ["ENTER_PIN", "Please enter your PIN"]],
    ["changePin", [], []],
    ["clear", [], []],
];

// Every result also goes to the console as one line "rz-result {JSON record}", with the bank's
// verdict on its signature, so that the program that opened the page (tour.py) can follow.
var DEMO_CONSOLE_MARK = "rz-result ";

// What the page knows of the signing so far: the devices allowed, the texts queued for a batch
// and the batch last signed, so that each signature goes to the bank with what it signs; and
// how many signatures the bank verified.
var demoSigning = {device: "", queue: [], batch: [], batchSigned: "text", newBatch: true,
                   verified: 0, checked: 0};

// How a call changes that knowledge (a failed signStored still starts a new batch).
var DEMO_SIGNING_STEPS = {
    setDeviceType: function (args, value) { if (value === "1") demoSigning.device = args[0]; },
    addStrForSign: function (args) {
        if (demoSigning.newBatch) demoSigning.queue = [];
        demoSigning.newBatch = false;
        demoSigning.queue.push(args[0]);
    },
    signStored: function () { demoSigning.startBatch("text"); },
    signStoredHash: function () { demoSigning.startBatch("hash"); },
};

demoSigning.startBatch = function (signed) {
    this.batch = this.queue;
    this.batchSigned = signed;
    this.newBatch = true;
};

// The calls whose result is a signature: [what was signed, the text the page passed for it].
var DEMO_SIGNATURES = {
    login: function (args) { return ["login", args[0]]; },
    makeSign: function (args) { return ["text", args[0]]; },
    makeSignHash: function (args) { return ["hash", args[0]]; },
    getSignature: function (args) {
        return [demoSigning.batchSigned, demoSigning.batch[args[0]]];
    },
};

// The NPAPI plug-in in QtWebKit; in Chromium and Firefox the rarazir2 extension's object.
function demoPlugin() {
    return window.rarazir2 || document.getElementById("plugin");
}

function demoShow(value) {
    if (value === undefined) return "(no value)";
    if (typeof value === "string" && value.length > 64)
        return JSON.stringify(value.substr(0, 64)) + "... (" + value.length + " characters)";
    return JSON.stringify(value);
}

function demoLog(line, className) {
    var transcript = document.getElementById("transcript");
    var entry = document.createElement("div");
    entry.textContent = line;
    if (className) entry.className = className;
    transcript.appendChild(entry);
}

// The bank's side checks the signature: the page only hands it over, with what was signed.
// Waits for the answer, so that a record is complete when it is reported.
function demoAskBank(device, signed, text, signature) {
    var request = new XMLHttpRequest();
    try {
        request.open("POST", "/verify", false);
        request.setRequestHeader("Content-Type", "application/json");
        request.send(JSON.stringify({device: device, signed: signed, text: text,
                                     signature: signature}));
        if (request.status === 200) return JSON.parse(request.responseText);
        return {ok: false, verdict: "NOT verified: the bank answered " + request.status};
    } catch (e) {
        return {ok: false, verdict: "NOT verified: the bank could not be asked (" + e + ")"};
    }
}

// The bank's verdict for a call whose result is a signature; none for other calls.
function demoVerify(record) {
    var signature = DEMO_SIGNATURES[record.method];
    if (!signature || record.type !== "string" || !record.value) return undefined;
    var what = signature(record.args);
    if (what[1] === undefined)
        return {ok: false, verdict: "NOT verified: the page queued no text for this signature"};
    return demoAskBank(demoSigning.device, what[0], what[1], record.value);
}

function demoFollow(record) {
    var step = DEMO_SIGNING_STEPS[record.method];
    if (step && record.type !== "exception") step(record.args, record.value);
}

// Writes one call record (steps.js) into the transcript with the bank's verdict on its
// signature, and onto the console.
function demoRecord(record) {
    var failed = record.type === "exception";
    var shown = failed ? "threw " + record.value : demoShow(record.value);
    demoLog(record.method + "(" + record.args.map(demoShow).join(", ") + ") -> " + shown +
            "   (" + record.ms + " ms)", failed ? "failed" : "");
    record.bank = demoVerify(record);
    demoFollow(record);
    if (record.bank) {
        if (record.bank.signed_text)
            demoLog("    signed text: " + record.bank.signed_text, "signed");
        var looks = record.bank.ok ? "verified" : "failed";
        demoLog("    " + record.bank.verdict, "verdict " + looks);
        demoCount(record.bank.ok);
    }
    console.log(DEMO_CONSOLE_MARK + JSON.stringify(record));
}

function demoCount(verified) {
    demoSigning.checked += 1;
    demoSigning.verified += verified ? 1 : 0;
    var summary = document.getElementById("bank-summary");
    summary.textContent = "The bank verified " + demoSigning.verified + " of " +
                          demoSigning.checked + " signatures.";
    summary.className = demoSigning.verified === demoSigning.checked ? "verified" : "failed";
}

// The verdicts as the page shows them, in order, for the tour that cannot look at the screen.
function demoShownVerdicts() {
    var shown = document.querySelectorAll("#transcript .verdict");
    return JSON.stringify(Array.prototype.map.call(shown, function (entry) {
        return entry.textContent.trim();
    }));
}

function demoCall(method, args) {
    rzRunStepThen(demoPlugin(), method, args, demoRecord);
}

function demoArguments(kinds, inputs) {
    return kinds.map(function (kind, i) {
        return kind === "integer" ? parseInt(inputs[i].value, 10) : inputs[i].value;
    });
}

function demoAddRow(table, entry) {
    var row = table.insertRow(), inputs = [];
    row.insertCell().textContent = entry[0];
    row.cells[0].className = "name";
    var argumentCell = row.insertCell();
    entry[1].forEach(function (kind, i) {
        var input = document.createElement("input");
        input.value = entry[2][i];
        argumentCell.appendChild(input);
        inputs.push(input);
    });
    var button = document.createElement("button");
    button.textContent = "call";
    button.onclick = function () { demoCall(entry[0], demoArguments(entry[1], inputs)); };
    row.insertCell().appendChild(button);
}

window.addEventListener("load", function () {
    var table = document.getElementById("method-table");
    DEMO_METHODS.forEach(function (entry) { demoAddRow(table, entry); });
    // Today's browsers sign through the extension's object and would draw the embed as a
    // missing plug-in.
    if (window.rarazir2) document.getElementById("plugin").remove();
    // The tour (no display): the calls come in the address, see steps.js.
    var steps = rzStepsFromAddress();
    if (steps) setTimeout(function () { rzRunSteps(demoPlugin(), steps, demoRecord); }, 0);
});
