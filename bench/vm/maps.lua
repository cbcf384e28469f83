local m = {}
local i = 0
while i < 200000 do i = i + 1; m[i * 3] = i end
local s, miss = 0, 0
i = 0
while i < 4000000 do
    i = i + 1
    local v = m[i]
    if v then s = s + v else miss = miss + 1 end
end
print(s + miss)
