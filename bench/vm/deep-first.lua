local s = 0
for i = 1, 20 do
    local function f(n) if n < 1 then return n else return f(n - 1) + 1 end end
    s = s + f(1000)
end
print(s)
