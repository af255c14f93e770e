' Drives the registered component from a script host, late-bound through
' IDispatch as any script does. Closes with one line "N passed, N failed";
' judge the run by that line (cscript exits 0 even when a script fails).
' Under On Error Resume Next a statement that raises is skipped, so every
' check's condition uses only values fetched beforehand and functions that
' cannot raise on them.
'
' Usage: cscript //nologo kerfmarker_test.vbs <fixture> <format> <duration>
'   fixture   the fixture's Windows path
'   format    the format name ffprobe reports for it
'   duration  its duration in seconds as ffprobe reports it
Option Explicit
On Error Resume Next

Const CUTTER_FAILURE = &H80000001
' What a script sees for the component's DISP_E codes.
Const VB_MEMBER_NOT_FOUND = 438   ' DISP_E_UNKNOWNNAME, DISP_E_MEMBERNOTFOUND
Const VB_WRONG_ARG_COUNT = 450    ' DISP_E_BADPARAMCOUNT
Const VB_TYPE_MISMATCH = 13       ' DISP_E_TYPEMISMATCH

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what, detail)
  If ok Then
    passed = passed + 1
    WScript.Echo "ok - " & what
  Else
    failed = failed + 1
    WScript.Echo "FAIL - " & what & ": " & detail
  End If
End Sub

' Checks the error a statement left behind, then clears it.
Sub CheckError(expected, what)
  Check Err.Number = expected, what, "Err.Number " & Err.Number & " (&H" & Hex(Err.Number) & ")"
  Err.Clear
End Sub

Dim fixture, expectedFormat, expectedDuration
fixture = WScript.Arguments(0)
expectedFormat = WScript.Arguments(1)
expectedDuration = CDbl(Replace(WScript.Arguments(2), ".", Mid(CStr(1.5), 2, 1)))

Dim cutter, versioned, value
Set versioned = CreateObject("Kerfmarker.Kerfmark.1")
CheckError 0, "CreateObject with the versioned ProgID"
Set versioned = Nothing

Set cutter = CreateObject("Kerfmarker.Kerfmark")
CheckError 0, "CreateObject(""Kerfmarker.Kerfmark"")"
Check IsObject(cutter), "CreateObject returns an object", TypeName(cutter)

If IsObject(cutter) Then
  value = cutter.Progress
  Check Err.Number = 0 And TypeName(value) = "Long" And value = 0, _
        "Progress of a fresh object is Long 0", TypeName(value) & " " & value
  Err.Clear

  cutter.Open fixture
  CheckError 0, "Open the fixture"

  value = cutter.Format
  Check Err.Number = 0 And TypeName(value) = "String" And value = expectedFormat, _
        "Format is the input's format name", TypeName(value) & " " & value
  Err.Clear
  value = cutter.FORMAT
  Check Err.Number = 0 And value = expectedFormat, "member names ignore case", value
  Err.Clear
  value = cutter.get_Format
  Check Err.Number = 0 And value = expectedFormat, "the accessor name get_Format works too", value
  Err.Clear

  value = cutter.Duration
  Check Err.Number = 0 And TypeName(value) = "Double" And Abs(value - expectedDuration) < 0.2, _
        "Duration matches ffprobe", TypeName(value) & " " & value & " vs " & expectedDuration
  Err.Clear

  value = cutter.Progress
  Check Err.Number = 0 And value = 0, "Progress after Open is 0", value
  Err.Clear

  ' A number is coerced to its string form, which names no file.
  cutter.Open 12345
  value = Err.Description
  CheckError CUTTER_FAILURE, "Open with a number fails as a missing file"
  Check InStr(value, "cannot open the input '12345'") = 1, "Err.Description says why Open failed", value
  ' A variable goes by reference (VT_BYREF|VT_VARIANT): the coercion is
  ' made in the script's own variable, which keeps it after the call.
  Dim number
  number = 12345
  cutter.Open number
  CheckError CUTTER_FAILURE, "Open with a number variable fails as a missing file"
  Check TypeName(number) = "String" And number = "12345", _
        "the variable now holds the number's string form", TypeName(number) & " " & number
  ' The same for an object: the script's IDispatch becomes an IUnknown.
  Dim other
  Set other = CreateObject("Scripting.Dictionary")
  cutter.SetDeleteIntervalInterface other
  CheckError 0, "SetDeleteIntervalInterface with a script object"
  ' VarType 13 is vbDataObject (VT_UNKNOWN); Wine's TypeName has no name for it.
  Check VarType(other) = 13, "the object variable now holds an IUnknown", VarType(other)
  Set other = Nothing

  value = cutter.NoSuchMember
  CheckError VB_MEMBER_NOT_FOUND, "reading a member the object lacks"
  cutter.NoSuchMethod 1
  CheckError VB_MEMBER_NOT_FOUND, "calling a method the object lacks"

  cutter.Close 1
  CheckError VB_WRONG_ARG_COUNT, "Close with one argument"
  cutter.Open
  CheckError VB_WRONG_ARG_COUNT, "Open without its argument"
  cutter.Open fixture, fixture
  CheckError VB_WRONG_ARG_COUNT, "Open with two arguments"
  value = cutter.Progress(1)
  CheckError VB_WRONG_ARG_COUNT, "Progress with an argument"

  cutter.SetDeleteIntervalInterface "not an object"
  CheckError VB_TYPE_MISMATCH, "a string where an object is wanted"

  cutter.Close
  CheckError 0, "Close"
  Set cutter = Nothing
  CheckError 0, "releasing the object"
End If

WScript.Echo passed & " passed, " & failed & " failed"
