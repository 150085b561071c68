@echo off
rem Rehearse without going live: starts the chat-service simulator in a window of its own and the
rem bot in this one, in the "demo" folder beside this file (the bot keeps its config.ini and state
rem files there). Type chat lines in the simulator's window: "op: !gift alice 100", then
rem "alice: !gamble 10"; /help lists more. Ctrl-C here stops the bot; /quit there the simulator.
rem The bot's control room is on: open the "Dashboard:" address it prints in a browser.
rem Set SK_DASHBOARD_PORT to move the control room off port 8480.
setlocal
cd /d "%~dp0"
if not exist streamkeeper.exe (
  echo demo: streamkeeper.exe is not beside demo.cmd: unzip the whole folder first
  pause
  exit /b 1
)
if not defined SK_DASHBOARD_PORT set SK_DASHBOARD_PORT=8480
if not exist demo mkdir demo
if exist demo\sim.port del /q demo\sim.port

rem The simulator picks a free port and writes it to demo\sim.port.
start "streamkeeper-sim (type chat lines here)" "%~dp0streamkeeper-sim.exe" --interactive --port 0 --port-file "%~dp0demo\sim.port"
set /a tries=0
:wait_for_port
set PORT=
if exist demo\sim.port for /f "usebackq" %%p in ("demo\sim.port") do set PORT=%%p
if defined PORT goto port_ready
set /a tries+=1
if %tries% geq 20 (
  echo demo: the simulator did not start listening: see its window
  pause
  exit /b 1
)
rem About a second; "timeout" refuses to run when input is redirected.
ping -n 2 127.0.0.1 >nul 2>&1
goto wait_for_port

:port_ready
rem One line at a time: the redirection first, so that no digit at a line's end is taken for a
rem handle number.
if exist demo\config.ini del /q demo\config.ini
@DEMO_CONFIG@
>>demo\config.ini echo.
>>demo\config.ini echo [dashboard]
>>demo\config.ini echo enableDashboard = true
>>demo\config.ini echo dashboardPort = %SK_DASHBOARD_PORT%

echo demo: the simulator listens on port %PORT%; the bot runs here, in the demo folder
cd demo
"%~dp0streamkeeper.exe"
echo demo: the bot has stopped; close the simulator's window (or type /quit there)
pause
endlocal
