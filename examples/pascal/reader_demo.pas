{ Opens a reader, resets the contact card, sends one APDU and closes, through
  the qkreader unit (bindings/pascal), with Delphi or Free Pascal.
    reader_demo [PORT [PARAM]]
    PORT   USB (the first USB reader, the default), USBn, or COMn for a serial line
    PARAM  a COM port's baud rate (default 115200), or a USB reader's serial number
  Works alike on both reader generations (RP and DP).
  Exit status: 0 when every step succeeded, 1 when one failed, 2 for a wrong command line.
    fpc reader_demo.pas          (Free Pascal; the unit beside it)
    dcc32 reader_demo.dpr        (Delphi: the same text as a .dpr) }
program reader_demo;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  SysUtils, qkreader;

const
  { SELECT the master file 3F00 }
  SelectMf: array[0..6] of Byte = ($00, $A4, $00, $00, $02, $3F, $00);

var
  Port, Param: AnsiString;
  Reader: Pointer;
  Generation: QkGenerationInfo;
  Slot: LongWord;
  Atr: array[0..QK_ATR_MAX - 1] of Byte;
  Response: array of Byte;
  Length, I: LongInt;
  Status: Integer;

function Report(const Step: string; Code: LongInt): LongInt;
begin
  if Code < 0 then
    WriteLn(ErrOutput, Step, ' failed: ', Code, ' ', qkGetErrEnglish(Code));
  Result := Code;
end;

begin
  if ParamCount > 2 then
  begin
    WriteLn(ErrOutput, 'usage: reader_demo [PORT [PARAM]]');
    Halt(2);
  end;
  Port := 'USB';
  if ParamCount > 0 then
    Port := AnsiString(ParamStr(1));
  Param := '';
  if UpperCase(Copy(string(Port), 1, 3)) = 'COM' then
    Param := '115200';
  if ParamCount > 1 then
    Param := AnsiString(ParamStr(2));

  WriteLn('qkreader ', QKREADER_VERSION);
  if Report('open', qkDevOpen(PAnsiChar(Port), PAnsiChar(Param), @Reader)) < 0 then
    Halt(1);
  if Report('generation', qkDevGetGeneration(Reader, @Generation)) < 0 then
  begin
    qkDevClose(Reader);
    Halt(1);
  end;
  { The user card: slot 0 as people count, in this generation's numbering. }
  Slot := Generation.cardSlotBase;
  WriteLn('reader: ', PAnsiChar(@Generation.name[0]), ', SAM slots 1 to ', Generation.highestSlot);
  Status := 1;
  Length := Report('reset', qkSmartCardReset(Reader, Slot, @Atr[0]));
  if Length >= 0 then
  begin
    Write('ATR:');
    for I := 0 to Length - 1 do
      Write(' ', IntToHex(Atr[I], 2));
    WriteLn;
    { The _EXT form follows 61xx and 6Cxx answers, on both generations. }
    SetLength(Response, QK_REPLY_MAX);
    Length := Report('apdu', qkSmartCardCommand_EXT(Reader, Slot, @SelectMf[0],
                                                    SizeOf(SelectMf), @Response[0]));
    if Length >= 2 then
    begin
      WriteLn('SW: ', IntToHex(Response[Length - 2], 2), IntToHex(Response[Length - 1], 2));
      Status := 0;
    end;
    qkSmartCardPowerDown(Reader, Slot);
  end;
  Report('close', qkDevClose(Reader));
  Halt(Status);
end.
