local parts = {}
local n = 0
while n < 3000000 do parts[#parts + 1] = "ab"; n = n + 1 end
s = table.concat(parts)
print(#s)
