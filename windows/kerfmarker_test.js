// Drives the registered component from JScript, late-bound through
// IDispatch (new ActiveXObject), as a page or a script host does. Closes
// with one line "N passed, N failed"; judge the run by that line (cscript
// exits 0 even when a script fails).
//
// Usage: cscript //nologo kerfmarker_test.js <fixture> <format> <duration>
//   fixture   the fixture's Windows path
//   format    the format name ffprobe reports for it
//   duration  its duration in seconds as ffprobe reports it

var CUTTER_FAILURE = 0x80000001;
// The component's DISP_E codes, and the script engine's own error
// (facility 0x0A, Visual Basic-style number) an engine may raise instead.
var UNKNOWN_NAME = [0x80020006, 438];      // DISP_E_UNKNOWNNAME
var WRONG_ARG_COUNT = [0x8002000E, 450];   // DISP_E_BADPARAMCOUNT
var TYPE_MISMATCH = [0x80020005, 13];      // DISP_E_TYPEMISMATCH

var passed = 0;
var failed = 0;

function check(ok, what, detail) {
  if (ok) {
    passed++;
    WScript.Echo("ok - " + what);
  } else {
    failed++;
    WScript.Echo("FAIL - " + what + ": " + detail);
  }
}

function hex(number) {
  return "0x" + (number < 0 ? number + 0x100000000 : number).toString(16).toUpperCase();
}

// Runs `action` and returns the error number it raised (0 for none) as
// an unsigned 32-bit value.
function errorOf(action) {
  try {
    action();
    return 0;
  } catch (e) {
    return e.number < 0 ? e.number + 0x100000000 : e.number;
  }
}

function checkError(action, expected, what) {
  var number = errorOf(action);
  check(number == expected, what, "error " + hex(number));
}

function isDispError(number, code) {
  return number == code[0] || ((number & 0xFFFF) == code[1] && (number >>> 16 & 0x1FFF) == 0x0A);
}

function checkDispError(action, code, what) {
  var number = errorOf(action);
  check(isDispError(number, code), what, "error " + hex(number));
}

var args = WScript.Arguments;
var fixture = args(0);
var expectedFormat = args(1);
var expectedDuration = parseFloat(args(2));

checkError(function () { new ActiveXObject("Kerfmarker.Kerfmark.1"); }, 0,
           "new ActiveXObject with the versioned ProgID");

var cutter = null;
checkError(function () { cutter = new ActiveXObject("Kerfmarker.Kerfmark"); }, 0,
           'new ActiveXObject("Kerfmarker.Kerfmark")');
check(cutter != null && typeof cutter == "object", "ActiveXObject returns an object", typeof cutter);

if (cutter != null) {
  var value;
  value = cutter.Progress;
  check(typeof value == "number" && value === 0, "Progress of a fresh object is 0", typeof value + " " + value);

  checkError(function () { cutter.Open(fixture); }, 0, "Open the fixture");

  value = cutter.Format;
  check(typeof value == "string" && value == expectedFormat, "Format is the input's format name",
        typeof value + " " + value);
  checkError(function () { value = cutter.FORMAT; }, 0, "member names ignore case");
  check(value == expectedFormat, "FORMAT reads Format", value);
  value = cutter.get_Format;
  check(value == expectedFormat, "the accessor name get_Format works too", value);

  value = cutter.Duration;
  check(typeof value == "number" && Math.abs(value - expectedDuration) < 0.2, "Duration matches ffprobe",
        typeof value + " " + value + " vs " + expectedDuration);

  value = cutter.Progress;
  check(value === 0, "Progress after Open is 0", value);

  // A number is coerced to its string form, which names no file.
  checkError(function () { cutter.Open(12345); }, CUTTER_FAILURE, "Open with a number fails as a missing file");
  var said = "";
  try { cutter.Open(12345); } catch (e) { said = e.description; }
  check(said.indexOf("cannot open the input '12345'") == 0, "the error's description says why Open failed", said);

  checkError(function () { cutter.SetDeleteIntervalInterface(new ActiveXObject("Scripting.Dictionary")); }, 0,
             "SetDeleteIntervalInterface with a script object");

  // Reading a name the object lacks: an engine raises, or gives undefined.
  value = 0;
  var number = errorOf(function () { value = cutter.NoSuchMember; });
  check(isDispError(number, UNKNOWN_NAME) || (number == 0 && value === undefined),
        "reading a member the object lacks", "error " + hex(number) + ", value " + value);
  checkDispError(function () { cutter.NoSuchMethod(1); }, UNKNOWN_NAME, "calling a method the object lacks");

  checkDispError(function () { cutter.Close(1); }, WRONG_ARG_COUNT, "Close with one argument");
  checkDispError(function () { cutter.Open(); }, WRONG_ARG_COUNT, "Open without its argument");
  checkDispError(function () { cutter.Open(fixture, fixture); }, WRONG_ARG_COUNT, "Open with two arguments");
  checkDispError(function () { value = cutter.Progress(1); }, WRONG_ARG_COUNT, "Progress with an argument");

  checkDispError(function () { cutter.SetDeleteIntervalInterface("not an object"); }, TYPE_MISMATCH,
                 "a string where an object is wanted");

  checkError(function () { cutter.Close(); }, 0, "Close");
  cutter = null;
  CollectGarbage();
}

WScript.Echo(passed + " passed, " + failed + " failed");
