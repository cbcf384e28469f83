-- Each function is compiled when it is made (load), as the Zarn twin's body
-- compiles at its first call.
local src = [[
local a, b = ...
local c = a * 2
local d
if c > b then d = c - b else d = b - c end
if d > 100 then d = d % 100 end
return c + d
]]
local s, i = 0, 0
while i < 200000 do
    i = i + 1
    local f = load(src)
    s = s + f(i, 5000)
end
print(s)
