-- The plug-in's values as Ardour's property controls show them (tests/daw/ardour-values.sh). $STEP:
--   set     loads the session in $DAW_DIR/sess, sets every parameter from $VALUES ("id=value ..."),
--           saves it as a preset ("lumivox-test") and saves the session
--   read    loads the session and prints "VALUE id value" for each control
--   preset  loads the session, moves every control away from the preset, loads the preset and
--           prints the controls as "read" does
-- Values are in the parameters' own units (the LV2's properties).
local dir = os.getenv ("DAW_DIR")
local step = os.getenv ("STEP") or "read"

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
local s = load_session (dir .. "/sess", "lumivox")
assert (s)
local tr = s:route_by_name ("Voice")
local proc = tr:nth_plugin (0)
assert (not proc:isnil (), "no plug-in on the track")
local plug = proc:to_insert ():plugin (0)

local controls = {}
local automatable = proc:to_automatable ()
for p in automatable:all_automatable_params ():iter () do
  local control = automatable:automation_control (p, false)
  if not control:isnil () then
    local id = control:name ():match ("^property%-.*:([%w]+)$")
    if id then controls[id] = control end
  end
end

local function settle () ARDOUR.LuaAPI.usleep (1000000) end

local function print_values ()
  local ids = {}
  for id in pairs (controls) do ids[#ids + 1] = id end
  table.sort (ids)
  for _, id in ipairs (ids) do
    print (string.format ("VALUE %s %.6g", id, controls[id]:get_value ()))
  end
end

local function set_values (text)
  for id, value in text:gmatch ("(%w+)=([-%d.]+)") do
    assert (controls[id], "no control " .. id)
    controls[id]:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
  end
end

settle ()
if step == "set" then
  set_values (os.getenv ("VALUES"))
  settle ()
  assert (plug:save_preset ("lumivox-test") ~= "", "cannot save the preset")
  s:save_state ("")
elseif step == "read" then
  print_values ()
elseif step == "preset" then
  set_values (os.getenv ("VALUES"))
  settle ()
  local preset = plug:preset_by_label ("lumivox-test")
  assert (preset, "no preset lumivox-test")
  assert (plug:load_preset (preset), "cannot load the preset")
  settle ()
  print_values ()
end

plug = nil; proc = nil; tr = nil; automatable = nil; controls = nil
collectgarbage ()
close_session ()
