-- Loads the session in $DAW_DIR/sess and records the outputs of "Voice" onto "Capture" in one
-- take per position: with the environment Off at Pan 0, 0.5 and 1, then with "Medium Wood Room"
-- at Pan 0, then bypassed at Pan 0, all with "Send To Reverb" at $SEND. Prints "TAKE <name> <file per channel>".
local dir = os.getenv ("DAW_DIR")
local send = tonumber (os.getenv ("SEND") or "0")
local room = 7          -- "Medium Wood Room"
local choices = 16      -- environment choices, "Off" included

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
local s = load_session (dir .. "/sess", "lumivox")
assert (s)
local tr = s:route_by_name ("Voice")
local proc = tr:nth_plugin (0)
assert (not proc:isnil (), "no plug-in on the track")
local plug = proc:to_insert ():plugin (0)

-- Parameters by ID, set in their own units (the environment as its choice index). The VST3
-- shows Ardour normalised parameters named by their captions; the LV2 shows them as properties
-- whose URIs end in the parameter IDs, in their own units.
local vst3Names = { pan = "Pan", environment = "Environment", sendToReverb = "Send To Reverb" }
local vst3Scale = { pan = 1, environment = 1 / (choices - 1), sendToReverb = 1 }
local vst3Index, lv2Control = {}, {}
for j = 0, plug:parameter_count () - 1 do
  vst3Index[plug:parameter_label (j)] = j
end
local automatable = proc:to_automatable ()
for p in automatable:all_automatable_params ():iter () do
  local control = automatable:automation_control (p, false)
  if not control:isnil () then
    local id = control:name ():match ("^property%-.*:([%w]+)$")
    if id then lv2Control[id] = control end
  end
end
local function set (id, value)
  if lv2Control[id] then
    lv2Control[id]:set_value (value, PBD.GroupControlDisposition.NoGroup)
  else
    local j = vst3Index[vst3Names[id]]
    assert (j, "no parameter " .. id)
    assert (ARDOUR.LuaAPI.set_processor_param (proc, j, value * vst3Scale[id]), "cannot set " .. id)
  end
end

-- One take: the parameters set while stopped (the plug-in builds its kernels as it runs), then
-- the transport rolls from the start with "Capture" recording. Prints the take's files.
local capture = s:route_by_name ("Capture"):to_track ()
assert (not capture:isnil (), "no Capture track")
local seen = {}
local function take (name, settings, bypassed)
  s:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  for _, setting in ipairs (settings) do set (setting[1], setting[2]) end
  ARDOUR.LuaAPI.usleep (600000)
  for r in capture:playlist ():region_list ():iter () do seen[r:name ()] = true end
  if bypassed then proc:to_insert ():enable (false) end
  s:maybe_enable_record (false)
  s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (1200000)
  s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (300000)
  if bypassed then proc:to_insert ():enable (true) end
  local found = false
  for r in capture:playlist ():region_list ():iter () do
    if not seen[r:name ()] then
      local line = "TAKE " .. name
      local audio = r:to_audioregion ()
      for c = 0, audio:n_channels () - 1 do
        line = line .. " " .. r:source (c):to_filesource ():path ()
      end
      print (line)
      found = true
    end
  end
  assert (found, "take " .. name .. " recorded nothing")
end

capture:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
set ("sendToReverb", send)
for _, pan in ipairs ({ "0", "0.5", "1" }) do
  take ("off-pan" .. pan, { { "environment", 0 }, { "pan", tonumber (pan) } })
end
take ("room-pan0", { { "environment", room }, { "pan", 0 } })
-- Ardour's bypass of the plug-in (deactivated in the mixer strip).
take ("bypass-pan0", { { "environment", 0 }, { "pan", 0 } }, true)
capture:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
s:disable_record (false, false)

s:save_state ("")
-- Ardour's objects must be gone before the session is: Lua would free them afterwards.
capture = nil; automatable = nil; lv2Control = nil; plug = nil; proc = nil; tr = nil
collectgarbage ()
close_session ()
