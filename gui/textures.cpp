// Skin textures and shader programs: loading, compiling, the skin paths and
// the clean-up at shutdown.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstdio>
#include <cstring>

#include "gui/gl.h"
#include "gui/vobs.h"

namespace {

constexpr size_t PATH_SIZE = 4096;

char skin[SKIN_NAME_SIZE] = "Black";
// "Skins/<skin>/" and "Skins/", each with room for a file name behind it.
char skin_path[PATH_SIZE];
size_t skin_path_len;
char base_path[PATH_SIZE];
size_t base_path_len;

// Puts the file name behind a folder prefix; false when it does not fit.
bool path_of(char* buf, size_t prefix_len, const char* file)
{
    const size_t n = std::strlen(file);
    if (prefix_len + n >= PATH_SIZE)
        return false;
    std::memcpy(buf + prefix_len, file, n + 1);
    return true;
}

bool readable(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

void set_prefix(char* buf, size_t* len, const char* a, const char* b)
{
    const int n = std::snprintf(buf, PATH_SIZE, "%s%s", a, b);
    *len = n < 0 ? 0 : (size_t)n < PATH_SIZE ? (size_t)n : PATH_SIZE - 1;
}

// These two large images are drawn at their own size: no mipmaps.
bool without_mipmaps(const char* file)
{
    return std::strcmp(file, "requester.png") == 0 || std::strcmp(file, "save-req.png") == 0;
}

}  // namespace

void set_skin(const char* name)
{
    std::snprintf(skin, sizeof skin, "%s", name ? name : "");
}

const char* get_skin() { return skin; }

void init_vobs()
{
    std::memset(textures, 0, sizeof textures);
    char folder[SKIN_NAME_SIZE + 2];
    std::snprintf(folder, sizeof folder, "%s/", skin);
    set_prefix(skin_path, &skin_path_len, "Skins/", folder);
    set_prefix(base_path, &base_path_len, "Skins/", "");
}

uint32_t load_texture(const char* file)
{
    if (!file || !*file) {
        SDL_Log("*** texture without a file name ***");
        return 0;
    }
    SDL_Surface* image = nullptr;
    if (path_of(skin_path, skin_path_len, file) && readable(skin_path))
        image = IMG_Load(skin_path);
    else if (path_of(base_path, base_path_len, file))
        image = IMG_Load(base_path);
    if (!image) {
        SDL_Log("*** cannot load texture \"%s\": %s ***", file, IMG_GetError());
        return 0;
    }
    if (image->format->BitsPerPixel != 32)
        SDL_Log("*** Warning! BitsPerPixel: %d ***\n", image->format->BitsPerPixel);

    // GL reads 4 bytes a pixel in R, G, B, A order: bring every image to
    // that layout first, whatever its depth or channel order.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(image, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(image);
    if (!rgba) {
        SDL_Log("*** cannot convert texture \"%s\": %s ***", file, SDL_GetError());
        return 0;
    }

    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const bool mipmaps = !without_mipmaps(file);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    SDL_LockSurface(rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    SDL_UnlockSurface(rgba);
    if (mipmaps)
        glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    SDL_FreeSurface(rgba);
    return name;
}

uint32_t make_shader(uint32_t type, const char* source)
{
    if (!source) {
        SDL_Log("*** make_shader failed ***");
        return 0;
    }
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[512] = "";
        glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        SDL_Log("*** make_shader failed ***");
        SDL_Log("%s", info);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

uint32_t link_shaders(uint32_t vertex_shader, uint32_t fragment_shader)
{
    if (!vertex_shader || !fragment_shader) {
        SDL_Log("*** link_shaders failed ***");
        return 0;
    }
    const GLuint program = glCreateProgram();
    if (!program) {
        SDL_Log("*** glCreateProgram failed ***");
        return 0;
    }
    glAttachShader(program, vertex_shader);
    glAttachShader(program, fragment_shader);
    glLinkProgram(program);
    glDetachShader(program, vertex_shader);
    glDetachShader(program, fragment_shader);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        SDL_Log("*** link_shaders failed ***");
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void delete_shader(uint32_t shader)
{
    if (shader)
        glDeleteShader(shader);
}

void delete_shader_program(uint32_t program)
{
    if (program)
        glDeleteProgram(program);
}

void cleanup_vobs()
{
    for (uint32_t& t : textures) {
        if (t)
            glDeleteTextures(1, &t);
        t = 0;
    }
    for (uint32_t& p : shaders) {
        delete_shader_program(p);
        p = 0;
    }
    for (uint32_t& s : v_shaders) {
        delete_shader(s);
        s = 0;
    }
    for (uint32_t& s : f_shaders) {
        delete_shader(s);
        s = 0;
    }
}
