-- A new session in $DAW_DIR/sess with $TRACKS mono tracks monitoring the Dummy backend's pink
-- noise at a $BUFFER-sample buffer, each with $PLUGIN inserted ("none", "reverb" for Ardour's
-- ACE Reverb, or "lumivox" in $FORMAT with focal mode $FOCAL and environment $ENVIRONMENT as
-- choice indices). After $SETTLE seconds it samples Ardour's DSP load every 5 ms for $MEASURE
-- seconds and prints
--   RESULT <mean %> <max %> <samples over 100 %> <samples> <xruns> <master peak dB> <silent tracks>
--          <threads made real-time> <insert inputs>">"<outputs> <insert mean us> <insert longest us>
--          <process threads' CPU time, % of the measured time>
-- with, before it, "MEASURED <start> <end>" and an "OVER <time> <load %>" for each reading above
-- 100 %, times on CLOCK_MONOTONIC in microseconds (for the stall probe's reports).
local dir = os.getenv ("DAW_DIR")
local tracks = tonumber (os.getenv ("TRACKS"))
local buffer = tonumber (os.getenv ("BUFFER"))
local plugin = os.getenv ("PLUGIN")
local format = os.getenv ("FORMAT") or "VST3"
local focal = tonumber (os.getenv ("FOCAL") or "0")
local environment = tonumber (os.getenv ("ENVIRONMENT") or "0")
local settle = tonumber (os.getenv ("SETTLE") or "8")
local measure = tonumber (os.getenv ("MEASURE") or "20")
local rtPriority = tonumber (os.getenv ("RT_PRIORITY") or "0")
local AUDIO = ARDOUR.DataType ("audio")
local NoGroup = PBD.GroupControlDisposition.NoGroup

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Pink Noise")
backend:set_sample_rate (48000)
assert (backend:set_buffer_size (buffer) == 0, "the Dummy backend refuses a buffer of " .. buffer)
local s = create_session (dir .. "/sess", "load", 48000)
assert (s, "create_session failed")
assert (backend:buffer_size () == buffer, "the engine runs at " .. backend:buffer_size () .. " samples")

-- The backend's pink-noise inputs, each with its own generator; tracks take them in turn. Lua
-- cannot list the physical ports: count those the master bus's input can connect to.
local inputs = {}
local probe = s:master_out ():input ():audio (0)
while #inputs < 128 and probe:connect ("system:capture_" .. (#inputs + 1)) == 0 do
  inputs[#inputs + 1] = "system:capture_" .. (#inputs + 1)
  probe:disconnect ("system:capture_" .. #inputs)
end
probe = nil
assert (#inputs > 0, "no capture ports")

-- Lumivox's parameters in their own units (choice indices): the VST3 shows Ardour normalised
-- parameters named by their captions, the LV2 properties whose URIs end in the parameter IDs.
local function setLumivox (proc, values)
  local plug = proc:to_insert ():plugin (0)
  local vst3 = { focal = { "Focal", 3 }, environment = { "Environment", 15 } }
  local done = {}
  local automatable = proc:to_automatable ()
  for p in automatable:all_automatable_params ():iter () do
    local control = automatable:automation_control (p, false)
    if not control:isnil () then
      local id = control:name ():match ("^property%-.*:([%w]+)$")
      if id and values[id] then
        control:set_value (values[id], NoGroup)
        done[id] = true
      end
    end
  end
  for j = 0, plug:parameter_count () - 1 do
    for id, v in pairs (vst3) do
      if not done[id] and plug:parameter_label (j) == v[1] then
        assert (ARDOUR.LuaAPI.set_processor_param (proc, j, values[id] / v[2]), "cannot set " .. id)
        done[id] = true
      end
    end
  end
  for id in pairs (values) do assert (done[id], "no parameter " .. id) end
end

-- The README's stereo setup for both plug-ins: the insert takes the track's mono channel and
-- gives two outputs, wired to the track's two channels.
local function insertStereo (tr, proc)
  tr:add_processor_by_index (proc, 0, nil, true)
  assert (tr:customize_plugin_insert (proc, 1, ARDOUR.ChanCount (AUDIO, 2), ARDOUR.ChanCount (AUDIO, 1)),
          "cannot set the insert to one input and two outputs")
  local map = ARDOUR.ChanMapping ()
  map:set (AUDIO, 0, 0)
  map:set (AUDIO, 1, 1)
  proc:to_insert ():set_output_map (0, map)
end

local insert = "-"
local inserts = {}
local list = s:new_audio_track (1, 2, nil, tracks, "Load", -1, ARDOUR.TrackMode.Normal, true)
assert (list:size () == tracks, "only " .. list:size () .. " tracks")
local n = 0
for tr in list:iter () do
  -- Strict I/O, as the GUI creates tracks: two outputs to the master whatever is inserted.
  tr:set_strict_io (true)
  tr:input ():disconnect_all (nil)
  assert (tr:input ():audio (0):connect (inputs[n % #inputs + 1]) == 0, "cannot connect the input")
  n = n + 1
  tr:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, NoGroup)

  if plugin ~= "none" then
    local proc
    if plugin == "reverb" then
      proc = ARDOUR.LuaAPI.new_plugin (s, "ACE Reverb", ARDOUR.PluginType.LV2, "")
      assert (not proc:isnil (), "ACE Reverb not found (Debian's ardour-lv2-plugins)")
    else
      local kind = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
      proc = ARDOUR.LuaAPI.new_plugin (s, "Lumivox", kind, "")
      assert (not proc:isnil (), "Lumivox " .. format .. " not found")
    end
    insertStereo (tr, proc)
    if plugin == "lumivox" then
      setLumivox (proc, { focal = focal, environment = environment })
    end
    local pi = proc:to_insert ()
    insert = pi:input_streams ():n_audio () .. ">" .. pi:output_streams ():n_audio ()
    inserts[#inserts + 1] = pi
  end
end

-- The process threads: the backend's "audioengine" and Ardour's "RT-" DSP threads.
local pid = io.open ("/proc/self/stat"):read ("*l"):match ("^(%d+)")
local processThreads = {}
local names = io.popen ("grep -l -E '^(audioengine|RT-.*)$' /proc/" .. pid .. "/task/*/comm")
for path in names:lines () do
  processThreads[#processThreads + 1] = path:match ("/task/(%d+)/comm$")
end
names:close ()
assert (#processThreads > 0, "no process thread found")

-- The Dummy backend starts them without real-time scheduling; give them SCHED_FIFO as a real
-- backend would.
local madeRealtime = 0
if rtPriority > 0 then
  for _, tid in ipairs (processThreads) do
    if os.execute ("chrt -f -p " .. rtPriority .. " " .. tid .. " >/dev/null 2>&1") then
      madeRealtime = madeRealtime + 1
    end
  end
end

-- Time the process threads spent on a CPU, in microseconds (the scheduler's own account).
local function processTime ()
  local total = 0
  for _, tid in ipairs (processThreads) do
    local f = io.open ("/proc/" .. pid .. "/task/" .. tid .. "/schedstat")
    if f then
      total = total + tonumber (f:read ("*l"):match ("^(%d+)")) / 1000
      f:close ()
    end
  end
  return total
end

ARDOUR.LuaAPI.usleep (math.floor (settle * 1e6))
-- With the Dummy backend Ardour counts as xruns only the cycles it skips while its graph is
-- locked, not overruns. Its load reads above 100 % right after a cycle that overran its period
-- (and falls back to 100 % on the next one), so readings above 100 % count overruns the
-- sampling caught: a lower bound.
s:reset_xrun_count ()
for _, pi in ipairs (inserts) do pi:clear_stats () end
local sum, max, over, samples = 0, 0, 0, 0
local startClock, startBusy = ARDOUR.LuaAPI.monotonic_time (), processTime ()
for _ = 1, measure * 200 do
  ARDOUR.LuaAPI.usleep (5000)
  local load = AudioEngine:get_dsp_load ()
  sum = sum + load
  if load > max then max = load end
  if load > 100 then
    over = over + 1
    print (string.format ("OVER %d %.1f", ARDOUR.LuaAPI.monotonic_time (), load))
  end
  samples = samples + 1
end
local xruns = s:get_xrun_count ()
print (string.format ("MEASURED %d %d", startClock, ARDOUR.LuaAPI.monotonic_time ()))
local busy = 100 * (processTime () - startBusy) / (ARDOUR.LuaAPI.monotonic_time () - startClock)

-- Each insert's own time per cycle (Ardour's plug-in DSP statistics, in microseconds): the mean
-- over the instances of their averages, and the longest single run.
local average, longest = 0, 0
for _, pi in ipairs (inserts) do
  local valid, stats = pi:get_stats (0, 0, 0, 0)
  if valid then
    average = average + stats[3] / #inserts
    if stats[2] > longest then longest = stats[2] end
  end
end

-- Every track must have carried signal, or the figures mean nothing.
local silent = 0
for tr in list:iter () do
  local meter = tr:peak_meter ()
  if meter:meter_level (0, ARDOUR.MeterType.MeterPeak) < -90 then silent = silent + 1 end
end
local master = s:master_out ():peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)

print (string.format ("RESULT %.1f %.1f %d %d %d %.1f %d %d %s %.0f %.0f %.1f", sum / samples, max, over, samples,
                      xruns, master, silent, madeRealtime, insert, average, longest, busy))
-- Ardour's objects must be gone before the session is: Lua would free them afterwards.
list = nil; inserts = nil
collectgarbage ()
close_session ()
