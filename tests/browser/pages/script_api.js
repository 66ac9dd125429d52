// The script API as a page sees it with no card and no token reachable.
var METHODS = [
    "showVersion", "clear", "getLocation", "getLastError", "makeSign", "makeSignHash", "login",
    "setParam", "changePin", "getNonstandardChars", "addStrForSign", "signStored",
    "signStoredHash", "getSignature", "getNonstandardStored", "getVersion", "getDeviceType",
    "setDeviceType", "getCertificateBase64"
];

// [method, arguments, expected result] once only the (absent) token is allowed.
var NO_DEVICE_CALLS = [
    ["showVersion", [], undefined],
    ["clear", [], undefined],
    ["getLocation", [], ""],
    ["getLastError", [], "-14"],
    ["makeSign", ["x"], ""],
    ["makeSignHash", ["x"], ""],
    ["login", ["x"], ""],
    ["setParam", ["NO_SUCH_KEY", "x"], undefined],
    ["changePin", [], undefined],
    ["getNonstandardChars", [], ""],
    ["addStrForSign", ["a"], undefined],
    ["signStored", [], "0"],
    ["signStoredHash", [], "0"],
    ["getSignature", [0], undefined],
    ["getNonstandardStored", [0], ""],
    ["getVersion", [], "1.5.6.357_FF360__VCC"],
    ["getDeviceType", [], ""],
    ["getCertificateBase64", [1], ""],
    ["getLastError", [], "-14"],
];

// [label, call] that must fail as calls: wrong argument count or type.
var FAILING_CALLS = [
    ["makeSign()", function (o) { return o.makeSign(); }],
    ["makeSign(a, b)", function (o) { return o.makeSign("a", "b"); }],
    ["login()", function (o) { return o.login(); }],
    ["setParam(key)", function (o) { return o.setParam("ENTER_PIN"); }],
    ["getSignature(null)", function (o) { return o.getSignature(null); }],
    ["getCertificateBase64()", function (o) { return o.getCertificateBase64(); }],
];

function checkProbes() {
    check("foof", window.foof, 46);
    check("bar called once", barCalls.length, 1);
    // QtWebKit hands over the window's inner global object, not the `window` proxy
    // that scripts see, so the two are compared by what they hold.
    var arg = barCalls[0] || {};
    check("bar called with the window: its document", arg.document, document);
    check("bar called with the window: its foof", arg.foof, 46);
    var paragraphs = document.getElementById("result").getElementsByTagName("p");
    check("one paragraph in result", paragraphs.length, 1);
    var text = paragraphs.length ? paragraphs[0].textContent : "";
    check("paragraph text", text.indexOf("NPN_Evaluate() test, document = "), 0);
    check("pluginobj is another object", !!window.pluginobj && window.pluginobj !== plugin(), true);
}

function plugin() {
    return document.getElementById("plugin");
}

function checkObject(label, object) {
    METHODS.forEach(function (name) {
        check(label + "." + name + " is a function", typeof object[name], "function");
    });
    check(label + " has no other method", typeof object.noSuchMethod, "undefined");
    checkCall(label + "() default call", function () { return object(); },
              "default method return val");
    checkCall(label + "(1, 2) default call", function () { return object(1, 2); },
              "default method return val");
    checkCall(label + ".getVersion()", function () { return object.getVersion(); },
              "1.5.6.357_FF360__VCC");
    FAILING_CALLS.forEach(function (entry) {
        checkThrows(label + "." + entry[0] + " throws", function () { return entry[1](object); });
    });
}

function checkDeviceTypes(label, object) {
    checkCall(label + '.setDeviceType("card")', function () { return object.setDeviceType("card"); }, "0");
    checkCall(label + ".setDeviceType(5)", function () { return object.setDeviceType(5); }, undefined);
    checkCall(label + ".setDeviceType()", function () { return object.setDeviceType(); }, undefined);
    checkCall(label + '.setDeviceType("")', function () { return object.setDeviceType(""); }, "1");
    // From here on only the token may be used, and none can be loaded in this test,
    // so no call reaches the smart-card service whatever runs on the machine.
    checkCall(label + '.setDeviceType("TOKEN")', function () { return object.setDeviceType("TOKEN"); }, "1");
}

function checkNoDeviceCalls(label, object) {
    NO_DEVICE_CALLS.forEach(function (entry) {
        var name = entry[0], args = entry[1];
        checkCall(label + "." + name + "(" + args.map(rzShow).join(", ") + ")",
                  function () { return object[name].apply(object, args); }, entry[2]);
    });
}

rzRunAfterLoad(function () {
    checkProbes();
    [["element", plugin()], ["pluginobj", window.pluginobj]].forEach(function (target) {
        checkObject(target[0], target[1]);
        checkDeviceTypes(target[0], target[1]);
        checkNoDeviceCalls(target[0], target[1]);
    });
});
