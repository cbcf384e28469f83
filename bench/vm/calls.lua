local function f(a, b, k)
    local t = a + b
    local u
    if k then u = t * k else u = t end
    return u - a
end
local s, i = 0, 0
while i < 3000000 do
    i = i + 1
    s = s + f(i, 1) + f(i, 2, 3)
end
print(s)
