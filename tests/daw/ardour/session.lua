-- A new session in $DAW_DIR/sess: one mono track "Voice" with Lumivox ($FORMAT: VST3 or LV2)
-- inserted the way the README sets it up ($SETUP):
--   main  a strict-I/O track (the GUI's default) with the insert limited to the main pair,
--         both of its outputs wired to the track's two channels
--   send  the default insert with all four outputs and the track's panner bypassed, so that
--         outputs 1-2 reach the master unchanged and 3-4 carry the "Reverb Send"
local dir = os.getenv ("DAW_DIR")
local format = os.getenv ("FORMAT") or "VST3"
local setup = os.getenv ("SETUP") or "main"
local AUDIO = ARDOUR.DataType ("audio")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
local s = create_session (dir .. "/sess", "lumivox", 48000)
assert (s, "create_session failed")

local tr = s:new_audio_track (1, 2, nil, 1, "Voice", -1, ARDOUR.TrackMode.Normal, true):front ()
local kind = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local proc = ARDOUR.LuaAPI.new_plugin (s, "Lumivox", kind, "")
assert (not proc:isnil (), "Lumivox " .. format .. " not found")

if setup == "main" then
  tr:set_strict_io (true)
  tr:add_processor_by_index (proc, 0, nil, true)
  assert (tr:customize_plugin_insert (proc, 1, ARDOUR.ChanCount (AUDIO, 2), ARDOUR.ChanCount (AUDIO, 1)),
          "cannot limit the insert to the main pair")
  -- A strict-I/O track keeps the plug-in's second output unwired: wire it to the right channel.
  local map = ARDOUR.ChanMapping ()
  map:set (AUDIO, 0, 0)
  map:set (AUDIO, 1, 1)
  proc:to_insert ():set_output_map (0, map)
else
  tr:add_processor_by_index (proc, 0, nil, true)
  tr:panner_shell ():set_bypassed (true)
end

local pi = proc:to_insert ()
print (string.format ("setup %s: insert %d in %d out, track %d outputs, panner bypassed %s",
                      setup, pi:input_streams ():n_audio (), pi:output_streams ():n_audio (),
                      tr:n_outputs ():n_audio (), tostring (tr:panner_shell ():bypassed ())))

-- "Capture" records every output of "Voice" (the main pair, and in the send setup the send
-- pair as its channels 3-4): Ardour's exports are not used, as luasession 7.3 crashes in them
-- with or without any plug-in.
local n = tr:n_outputs ():n_audio ()
local capture = s:new_audio_track (n, n, nil, 1, "Capture", -1, ARDOUR.TrackMode.Normal, false):front ()
capture:input ():disconnect_all (nil)
capture:output ():disconnect_all (nil)
for i = 0, n - 1 do
  capture:input ():audio (i):connect (tr:output ():audio (i):name ())
end
s:save_state ("")
-- Ardour's objects must be gone before the session is: Lua would free them afterwards.
capture = nil; pi = nil; proc = nil; tr = nil
collectgarbage ()
close_session ()
