-- Loads the session in $DAW_DIR/sess and exports the master bus to $DAW_DIR/export/$TAG-*.wav:
-- with the environment Off at Pan 0, 0.5 and 1, then with "Medium Wood Room" at Pan 0 and 1,
-- all with "Send To Reverb" at $SEND. In the send setup each position is exported a second time
-- with the track's outputs 3-4 (the "Reverb Send") in place of 1-2.
local dir = os.getenv ("DAW_DIR")
local tag = os.getenv ("TAG") or "run"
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

local length = 0
for r in tr:to_track ():playlist ():region_list ():iter () do
  length = math.max (length, r:position ():samples () + r:length ():samples ())
end
assert (length > 0, "no recording on the track")

os.execute ("mkdir -p " .. dir .. "/export")
local function export (name)
  local e = s:simple_export ()
  e:set_name (tag .. "-" .. name)
  e:set_folder (dir .. "/export")
  e:set_range (0, length)
  e:set_preset ("6b1f0d6e-8a8e-4d8e-9d2e-000000d4a001")
  assert (e:run_export (), "export " .. name .. " failed")
end

local out = tr:output ()
local master = s:master_out ():input ()
local readsSend = out:n_ports ():n_audio () >= 4
local function toMaster (first)
  out:disconnect_all (nil)
  out:audio (first):connect (master:audio (0):name ())
  out:audio (first + 1):connect (master:audio (1):name ())
end

local function exportAt (pan, name)
  set ("pan", pan)
  export (name .. "-main")
  if readsSend then
    toMaster (2)
    export (name .. "-send")
    toMaster (0)
  end
end

set ("sendToReverb", send)
set ("environment", 0)
for _, pan in ipairs ({ "0", "0.5", "1" }) do
  exportAt (tonumber (pan), "off-pan" .. pan)
end
set ("environment", room)
for _, pan in ipairs ({ "0", "1" }) do
  exportAt (tonumber (pan), "room-pan" .. pan)
end

s:save_state ("")
-- Ardour's objects must be gone before the session is: Lua would free them afterwards.
automatable = nil; lv2Control = nil; plug = nil; proc = nil; tr = nil; out = nil; master = nil
collectgarbage ()
close_session ()
